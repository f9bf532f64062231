#include "io/fd.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

#include "io/windows.hpp"

namespace io {

// Descriptors here are those of the C runtime (_open, _open_osfhandle), always in binary
// mode: no byte is translated on the way in or out.

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    forget_own_descriptor(fd_);
    ::_close(fd_);
  }
  fd_ = fd;
}

std::error_code UniqueFd::close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  forget_own_descriptor(fd);
  if (::_close(fd) != 0) return last_error();
  return {};
}

Result<UniqueFd> above_standard(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  UniqueFd moved(::_dup(fd.get()));
  if (!moved) return last_error();
  if (is_own_descriptor(fd.get())) note_own_descriptor(moved.get());
  if (moved.get() <= 2) return above_standard(std::move(moved));
  return moved;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > INT_MAX / 2 ? INT_MAX / 2 : static_cast<unsigned>(bytes.size());
    const int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0) {
      // A pipe whose reader has gone (ERROR_NO_DATA) is EINVAL to the C runtime: it is the
      // broken pipe of every other system, and reported as one.
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) return std::make_error_code(std::errc::broken_pipe);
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
    const int n = ::_read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return {};
    } else {
      // The writer's end of a pipe closed: the end of what it wrote.
      if (errno == EPIPE || ::GetLastError() == ERROR_BROKEN_PIPE) return {};
      return last_error();
    }
  }
}

// The C runtime reports through errno, as on other systems; Win32 calls through win_error().
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace io
