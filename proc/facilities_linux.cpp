#include "proc/facilities_linux.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>

#include "io/os.hpp"
#include "proc/backend.hpp"
#include "proc/procfs.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace proc {

namespace {

constexpr std::size_t PIDFD = 0;
constexpr std::size_t WAITID_PIDFD = 1;
constexpr std::size_t SUBREAPER = 2;
constexpr std::size_t PROCFS = 3;
constexpr std::size_t DEATH_SIGNAL = 4;
constexpr std::size_t FACILITIES = 5;

// One facility tried in the probe child: only system calls, nothing that allocates or locks.
bool try_facility(std::size_t which) {
  switch (which) {
    case PIDFD: {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
      if (fd < 0) return false;
      const bool sends = ::syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0;
      ::close(fd);
      return sends;
#else
      return false;
#endif
    }
    case WAITID_PIDFD: {
#ifdef SYS_pidfd_open
      // The probe has no child: a kernel that knows P_PIDFD says ECHILD, an older one EINVAL.
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
      if (fd < 0) return false;
      siginfo_t info{};
      const bool known = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG) != 0 &&
                         errno == ECHILD;
      ::close(fd);
      return known;
#else
      return false;
#endif
    }
    case SUBREAPER:
      return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
    case PROCFS: {
      const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    }
    case DEATH_SIGNAL:
      // The probe ends before the suite does: the signal it asks for never comes.
      return ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) == 0;
    default:
      return false;
  }
}

// Tries the facilities from `first` on in a child, which writes one byte per answer ('1' or
// '0'); the answers are filled in `found`. Returns how many came: fewer than asked when the
// child was ended by one of them (the next one); -1 when no child could be started.
int probe_from(std::size_t first, std::array<bool, FACILITIES>& found) {
  int fds[2];
  if (backend::open_pipe(fds) != 0) return -1;
  // vfork: the probe costs no copy of the suite's address space; the child makes system
  // calls only and ends with _exit, and no handler of the suite's may run in it.
  const io::SignalMask old = io::block_all_signals();
  const pid_t child = ::vfork();
  if (child == 0) {
    for (std::size_t which = first; which < FACILITIES; ++which) {
      const char answer = try_facility(which) ? '1' : '0';
      if (::write(fds[1], &answer, 1) != 1) ::_exit(1);
    }
    ::_exit(0);
  }
  io::restore_signals(old);
  ::close(fds[1]);
  int answered = child > 0 ? 0 : -1;
  if (child > 0) {
    char answer = 0;
    for (;;) {
      const ssize_t n = ::read(fds[0], &answer, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || first + static_cast<std::size_t>(answered) >= FACILITIES) break;
      found[first + static_cast<std::size_t>(answered)] = answer == '1';
      ++answered;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(fds[0]);
  return answered;
}

LinuxFacilities probe() {
  std::array<bool, FACILITIES> found{};
  for (std::size_t next = 0; next < FACILITIES;) {
    const int answered = probe_from(next, found);
    if (answered < 0) {
      // No child to spare (a process limit reached): the rest is tried here, as it would
      // be used.
      for (; next < FACILITIES; ++next) found[next] = try_facility(next);
      break;
    }
    next += static_cast<std::size_t>(answered);
    // The facility the child did not answer for ended it: missing.
    if (next < FACILITIES) found[next++] = false;
  }
  return {found[PIDFD], found[WAITID_PIDFD], found[SUBREAPER], found[PROCFS], found[DEATH_SIGNAL]};
}

}  // namespace

const LinuxFacilities& linux_facilities() {
  static const LinuxFacilities facilities = probe();
  return facilities;
}

bool names_pipe_holders() { return linux_facilities().procfs; }

namespace backend {

std::string weaker_containment(const std::string& program) {
  const LinuxFacilities& has = linux_facilities();
  if (!has.procfs) {
    return "/proc cannot be read here: processes that hold " + program +
           "'s outputs cannot be named, and left-overs that detach from " + program + "'s group cannot be ended";
  }
  if (!has.subreaper) {
    return "the child subreaper is refused here: left-overs that detach from " + program +
           "'s group cannot be ended unless they hold its outputs";
  }
  if (!has.death_signal) {
    return "the parent-death signal is refused here: when the suite is killed outright, only its watchdog ends the " +
           program + " in flight";
  }
  return {};
}

}  // namespace backend

}  // namespace proc
