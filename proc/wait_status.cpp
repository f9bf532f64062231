/*
 * Decodes a POSIX wait status: exit(3) gives exit code 3, death by SIGKILL gives signal 9.
 */
#include "proc/wait_status.hpp"

#include <sys/wait.h>

namespace proc {

ChildEnd child_end(int wait_status) {
  ChildEnd end;
  if (WIFEXITED(wait_status)) {
    end.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
  } else {
    end.exited = false;
    end.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  }
  return end;
}

}  // namespace proc
