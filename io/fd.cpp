/*
 * Carries descriptors through their life on POSIX: owning, closing, moving clear of the standard
 * streams, and reading or writing in full, with system failures returned as codes taken from
 * errno.
 */
#include "io/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace io {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

std::error_code UniqueFd::close() {
  if (fd_ < 0) return {};
  // Emptied before closing, so that even after a failure the destructor cannot close a number that
  // may already belong to another file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

Result<UniqueFd> above_standard(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  // Takes the lowest free number from 3 up; an empty `fd` fails here with EBADF.
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved) return last_error();
  return moved;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code read_into(int fd, std::string& into) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      return last_error();
    }
  }
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace io
