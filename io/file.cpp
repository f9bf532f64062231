#include "io/file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "io/fd.hpp"

namespace io {

Result<FilePrefix> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO planted at the path from stalling the open; regular files
  // ignore the flag.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return last_error();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);

  // One byte past the limit tells whether the file goes on (no file reaches NO_LIMIT). The
  // buffer is sized from the file's size, so a file read whole costs one allocation and no
  // copy; one that grows while it is read widens it, never past `wanted`.
  const std::size_t wanted = limit == NO_LIMIT ? limit : limit + 1;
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
      return last_error();
    }
  }
  prefix.cut = filled > limit;
  bytes.resize(std::min(filled, limit));
  return prefix;
}

std::error_code read_exactly_at(int fd, std::size_t at, char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // The file holds every byte the caller counted; an early end means it was cut short.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace io
