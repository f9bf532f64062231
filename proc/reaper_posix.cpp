// Systems with no reaper of orphans (macOS and most POSIX systems): a process that leaves
// vrin's group and whose parent ends goes to init, out of the suite's reach.
#include "proc/backend.hpp"
#include "proc/procfs.hpp"

namespace proc::backend {

bool become_reaper() { return false; }

std::string weaker_containment(const std::string& program) {
  if (!names_pipe_holders()) {
    return "this system has no reaper of orphans and no process table: processes that hold " + program +
           "'s outputs cannot be named, and left-overs that detach from " + program + "'s group cannot be ended";
  }
  return "this system has no reaper of orphans: left-overs that detach from " + program +
         "'s group cannot be ended unless they hold its outputs";
}

}  // namespace proc::backend
