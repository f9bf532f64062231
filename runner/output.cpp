#include "runner/output.hpp"

#include "io/fd.hpp"
#include "io/os.hpp"

namespace runner {

// No buffering of our own: a line the serial loop starts before a case runs must be
// visible while the case runs.
std::error_code FdOutput::write(std::string_view bytes) { return io::write_all(fd_, bytes); }

bool FdOutput::is_terminal() const { return io::is_terminal(fd_); }

std::error_code StringOutput::write(std::string_view bytes) {
  text_.append(bytes);
  return {};
}

}  // namespace runner
