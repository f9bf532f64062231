// The Linux backend's reaping: the child subreaper, and waits that count children cloned
// without SIGCHLD too (__WALL).
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

#include "proc/backend.hpp"
#include "proc/facilities_linux.hpp"

namespace proc::backend {

bool has_children() {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0) return true;
    if (errno != EINTR) return errno != ECHILD;
  }
}

pid_t reap_if_ended(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG | __WALL); }

bool become_reaper() {
  return linux_facilities().subreaper && ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

}  // namespace proc::backend
