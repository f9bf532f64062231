#include "vrin/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "io/fd.hpp"

namespace vrin {

namespace {

// Two runs of vrin, or two threads of one, never draw the same name: the process id keeps
// processes apart and the counter keeps calls apart; O_EXCL catches anything left over
// from a run that died, and the loop then draws again.
std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  name += '-';
  name += std::to_string(attempt);
  return target.parent_path() / name;
}

// Writes `bytes` to a fresh temporary file beside `target` and closes it; the name is
// returned only when every byte reached the file.
io::Result<std::filesystem::path> write_temporary(const std::filesystem::path& target,
                                                  std::string_view bytes) {
  std::filesystem::path temporary;
  io::UniqueFd file;
  for (unsigned attempt = 0; !file; ++attempt) {
    temporary = temporary_name(target, attempt);
    file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file && (errno != EEXIST || attempt >= 100)) return io::last_error();
  }
  std::error_code error = io::write_all(file.get(), bytes);
  // close can report a delayed write error (for example on network file systems).
  if (const std::error_code closed = file.close(); !error) error = closed;
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  return temporary;
}

}  // namespace

std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const io::Result<std::filesystem::path> temporary = write_temporary(target, bytes);
  if (!temporary) return temporary.error();
  if (::rename(temporary->c_str(), target.c_str()) != 0) {
    const std::error_code error = io::last_error();
    ::unlink(temporary->c_str());
    return error;
  }
  return {};
}

io::Result<FilePrefix> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO planted at the path from stalling the open; regular files
  // ignore the flag.
  const io::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return io::last_error();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return io::last_error();
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);

  // One byte past the limit tells whether the file goes on. The buffer is sized from the
  // file's size, so a file read whole costs one allocation and no copy; one that grows
  // while it is read widens it, never past `wanted`.
  const std::size_t wanted = limit + 1;
  FilePrefix prefix;
  std::string& bytes = prefix.bytes;
  bytes.resize(std::min(wanted, static_cast<std::size_t>(info.st_size) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled == wanted) break;
      bytes.resize(std::min(wanted, std::max(filled * 2, filled + 16 * 1024)));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return io::last_error();
    }
  }
  prefix.cut = filled > limit;
  bytes.resize(std::min(filled, limit));
  return prefix;
}

io::Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  io::Result<FilePrefix> prefix = read_file_prefix(path, limit);
  if (!prefix) return prefix.error();
  if (prefix->cut) return std::make_error_code(std::errc::file_too_large);
  return std::move(prefix->bytes);
}

}  // namespace vrin
