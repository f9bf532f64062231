// The Linux backend's pipes, spawning and exit watch: pipe2, pidfds where the kernel has
// them and lets the suite use them.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "proc/backend.hpp"
#include "proc/child.hpp"
#include "proc/facilities_linux.hpp"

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

int spawn(pid_t* pid, const char* program, bool search_path, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return search_path ? ::posix_spawnp(pid, program, actions, attr, argv, envp)
                     : ::posix_spawn(pid, program, actions, attr, argv, envp);
}

io::UniqueFd watch_exit(pid_t pid) { return open_pidfd(pid); }

std::size_t pipe_capacity(int fd) {
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  return capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
}

}  // namespace backend

}  // namespace proc
