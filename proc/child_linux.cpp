// The Linux backend's pipes, spawning and exit watch: pipe2, a spawn that sets the
// parent-death signal, close_range, pidfds where the kernel has them and lets the suite use
// them.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "proc/backend.hpp"
#include "proc/child.hpp"
#include "proc/facilities_linux.hpp"
#include "proc/sigchld_watch.hpp"
#include "proc/spawn_linux.hpp"

namespace proc {

io::UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  if (!linux_facilities().pidfd) return io::UniqueFd();
  return io::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return io::UniqueFd();
#endif
}

namespace backend {

int open_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

int spawn(pid_t& pid, const std::string& program, bool search_path, char* const argv[], char* const envp[],
          const std::array<int, 3>& standard, int default_signal) {
  return spawn_dying_with_parent(pid, program, search_path, argv, envp, standard, default_signal);
}

bool close_all_but(int kept) {
#ifdef SYS_close_range
  return ::syscall(SYS_close_range, 0U, static_cast<unsigned>(kept) - 1, 0U) == 0 &&
         ::syscall(SYS_close_range, static_cast<unsigned>(kept) + 1, ~0U, 0U) == 0;
#else
  (void)kept;
  return false;
#endif
}

// Where the kernel has no pidfds, or the suite may not use them, SIGCHLD tells.
io::UniqueFd watch_exit(pid_t pid) {
  io::UniqueFd pidfd = open_pidfd(pid);
  return pidfd ? std::move(pidfd) : sigchld_exit_watch(pid);
}

void await_group_end(pid_t, std::chrono::steady_clock::time_point) {}

std::size_t pipe_capacity(int fd) {
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  return capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
}

}  // namespace backend

}  // namespace proc
