// The posix backend's pipes, spawning and waits: pipe() and fcntl(), waitid() and waitpid(),
// and no pidfds. A pipe is made and marked close-on-exec under the same lock as the spawns,
// so no child of another thread inherits one of its ends in between.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }

  // 0 or an errno value.
  int prepare(int child_in, int child_out, int child_err, int default_signal) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    int rc = ::posix_spawn_file_actions_adddup2(&actions_, child_in, STDIN_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, child_out, STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, child_err, STDERR_FILENO);
    if (rc != 0) return rc;
    // The suite ignores SIGPIPE and SIGXFSZ, and an ignored signal stays ignored across
    // exec: give the child the default actions back, and an empty mask whatever this
    // thread blocks.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    if (default_signal > 0 && default_signal != SIGKILL) sigaddset(&defaults, default_signal);
    sigset_t empty;
    sigemptyset(&empty);
    rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &empty);
    // Group 0: the child leads a new group, whose id is its pid; killing the group ends the
    // child with everything it started that stayed in it.
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr_, 0);
    if (rc == 0) {
      rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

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

int spawn(pid_t& pid, const std::string& program, bool search_path, char* const argv[], char* const envp[],
          const std::array<int, 3>& standard, int default_signal) {
  SpawnSetup setup;
  if (const int rc = setup.prepare(standard[0], standard[1], standard[2], default_signal); rc != 0) return rc;
  const std::lock_guard<std::mutex> hold(inheritance_lock());
  return search_path ? ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv, envp)
                     : ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv, envp);
}

bool close_all_but(int) { return false; }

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
