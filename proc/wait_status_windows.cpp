#include "proc/wait_status.hpp"

namespace proc {

// The status is the exit code GetExitCodeProcess gave; Windows ends no process by a signal.
ChildEnd child_end(int wait_status) { return ChildEnd{true, static_cast<std::uint32_t>(wait_status), 0}; }

}  // namespace proc
