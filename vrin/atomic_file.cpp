#include "vrin/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include "io/fd.hpp"
#include "io/os.hpp"

namespace vrin {

namespace {

// Two runs of vrin, or two threads of one, never draw the same name: the process id keeps
// processes apart and the counter keeps calls apart; O_EXCL catches anything left over
// from a run that died, and the loop then draws again.
std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += io::path_text(target.filename());
  name += ".tmp-";
  name += std::to_string(io::process_id());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  name += '-';
  name += std::to_string(attempt);
  return target.parent_path() / io::utf8_path(name);
}

// Writes `bytes` to a fresh temporary file beside `target` and closes it; the name is
// returned only when every byte reached the file.
io::Result<std::filesystem::path> write_temporary(const std::filesystem::path& target,
                                                  std::string_view bytes) {
  std::filesystem::path temporary;
  io::UniqueFd file;
  for (unsigned attempt = 0; !file; ++attempt) {
    temporary = temporary_name(target, attempt);
    io::Result<io::UniqueFd> created = io::open_file(temporary, io::Create::exclusive, 0644);
    if (created) {
      file = std::move(created).value();
    } else if (created.error() != std::errc::file_exists || attempt >= 100) {
      return created.error();
    }
  }
  std::error_code error = io::write_all(file.get(), bytes);
  // close can report a delayed write error (for example on network file systems).
  if (const std::error_code closed = file.close(); !error) error = closed;
  if (error) {
    io::remove_file(temporary);
    return error;
  }
  return temporary;
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const io::Result<std::filesystem::path> temporary = write_temporary(target, bytes);
  if (!temporary) return temporary.error();
  if (const std::error_code error = io::rename_over(*temporary, target)) {
    io::remove_file(*temporary);
    return error;
  }
  return {};
}

}  // namespace vrin
