// FreeBSD: procctl(PROC_REAP_ACQUIRE) makes the suite the reaper of its descendants, as the
// child subreaper does on Linux; the process table is sysctl's (proc/procfs_freebsd.cpp).
// Written against the procctl(2) manual page; not built on this project's CI.
#include <sys/procctl.h>
#include <unistd.h>

#include "proc/backend.hpp"

namespace proc::backend {

bool become_reaper() { return ::procctl(P_PID, ::getpid(), PROC_REAP_ACQUIRE, nullptr) == 0; }

std::string weaker_containment(const std::string& program) {
  return "this system does not tell which processes hold a pipe: processes that hold " + program +
         "'s outputs cannot be named";
}

}  // namespace proc::backend
