#include "proc/wait_status.hpp"

namespace proc {

// The status is the exit code GetExitCodeProcess gave; Windows ends no process by a signal.
ChildEnd child_end(int wait_status) { return ChildEnd{true, static_cast<std::uint32_t>(wait_status), 0}; }

// Never called for a run's end there; the form of a number other systems would name.
std::string signal_name(int signal) { return "signal " + std::to_string(signal); }

}  // namespace proc
