// The posix backend's pipes, spawning and waits: pipe() and fcntl(), waitid() and waitpid(),
// and no pidfds. A pipe is made and marked close-on-exec under the same lock as the spawns,
// so no child of another thread inherits one of its ends in between.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "proc/backend.hpp"
#include "proc/child.hpp"

namespace proc {

namespace {

std::mutex& inheritance_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

io::UniqueFd open_pidfd(pid_t) { return io::UniqueFd(); }

namespace backend {

int open_pipe(int fds[2]) {
  const std::lock_guard<std::mutex> hold(inheritance_lock());
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return error;
    }
  }
  return 0;
}

int spawn(pid_t* pid, const char* program, bool search_path, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  const std::lock_guard<std::mutex> hold(inheritance_lock());
  return search_path ? ::posix_spawnp(pid, program, actions, attr, argv, envp)
                     : ::posix_spawn(pid, program, actions, attr, argv, envp);
}

std::size_t pipe_capacity(int) { return 0; }

bool has_children() {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return true;
    if (errno != EINTR) return errno != ECHILD;
  }
}

pid_t reap_if_ended(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG); }

}  // namespace backend

}  // namespace proc
