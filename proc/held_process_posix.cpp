// Without pidfds (the posix backend): only a child of this process is held, by its pid; an
// unreaped child's pid cannot be given to another process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "proc/held_process.hpp"

namespace proc {

std::optional<HeldProcess> HeldProcess::hold(const ProcessEntry& seen, const HeldProcess*) {
  const pid_t self = ::getpid();
  if (seen.parent != self) return std::nullopt;
  ProcessEntry now;
  if (!read_entry(seen.pid, now) || now.start != seen.start || now.parent != self) return std::nullopt;
  return HeldProcess(now, io::UniqueFd());
}

bool HeldProcess::signal(int signal) const { return ::kill(entry_.pid, signal) == 0; }

bool HeldProcess::alive() const {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(entry_.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid != entry_.pid;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace proc
