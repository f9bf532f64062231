#include "runner/output.hpp"

#include <unistd.h>

#include <cerrno>

namespace runner {

std::error_code FdOutput::write(std::string_view bytes) {
  // No buffering of our own: a line the serial loop starts before a case runs must be
  // visible while the case runs. Partial writes and interruptions are continued.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool FdOutput::is_terminal() const { return ::isatty(fd_) == 1; }

std::error_code StringOutput::write(std::string_view bytes) {
  if (fail_after_ == 0) return std::make_error_code(std::errc::broken_pipe);
  if (fail_after_ > 0) --fail_after_;
  text_.append(bytes);
  return {};
}

}  // namespace runner
