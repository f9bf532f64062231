/*
 * Checks that a process table entry still names the same process and holds it by pidfd, or as an
 * unreaped child by its bare pid; signalling and the liveness test then go through whichever was
 * obtained.
 */
#include "proc/held_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "proc/child.hpp"

namespace proc {

std::optional<HeldProcess> HeldProcess::hold(const ProcessEntry& seen, const HeldProcess* parent) {
  const pid_t self = ::getpid();
  if (seen.parent != self && parent == nullptr) return std::nullopt;
  io::UniqueFd pidfd = open_pidfd(seen.pid);
  ProcessEntry now;
  if (!read_entry(seen.pid, now) || now.start != seen.start) return std::nullopt;
  // A process reparented to this one since the table was read also passes here, even without a
  // pidfd.
  if (now.parent == self) return HeldProcess(now, std::move(pidfd));
  if (!pidfd || parent == nullptr || now.parent != parent->entry_.pid || !parent->alive()) return std::nullopt;
  return HeldProcess(now, std::move(pidfd));
}

bool HeldProcess::signal(int signal) const {
#ifdef SYS_pidfd_send_signal
  if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0;
#endif
  return ::kill(entry_.pid, signal) == 0;
}

bool HeldProcess::alive() const {
  if (pidfd_) {
    pollfd watch{pidfd_.get(), POLLIN, 0};
    for (;;) {
      const int rc = ::poll(&watch, 1, 0);
      if (rc >= 0) return rc == 0;
      if (errno != EINTR) return false;
    }
  }
  // waitid returns 0 for a running child too, leaving si_pid 0; WNOWAIT keeps a zombie unreaped,
  // so its pid stays taken.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(entry_.pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0) {
      return info.si_pid != entry_.pid;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace proc
