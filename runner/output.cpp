#include "runner/output.hpp"

#include <unistd.h>

#include "io/fd.hpp"

namespace runner {

// No buffering of our own: a line the serial loop starts before a case runs must be
// visible while the case runs.
std::error_code FdOutput::write(std::string_view bytes) { return io::write_all(fd_, bytes); }

bool FdOutput::is_terminal() const { return ::isatty(fd_) == 1; }

std::error_code StringOutput::write(std::string_view bytes) {
  text_.append(bytes);
  return {};
}

}  // namespace runner
