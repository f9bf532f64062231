#include "proc/child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "proc/live_work.hpp"
#include "proc/spawn_linux.hpp"

namespace proc {

namespace {

struct Pipe {
  io::UniqueFd read_end;
  io::UniqueFd write_end;
};

// Both ends above the standard descriptors. When the suite itself runs with 0, 1 or 2
// closed, pipe2 hands out those numbers, and the child's dup2 of one pipe end onto 0, 1
// or 2 would then clobber another pipe end before it is duplicated.
IoResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return IoError::from_errno(errno);
  io::Result<io::UniqueFd> read_end = io::above_standard(io::UniqueFd(fds[0]));
  io::Result<io::UniqueFd> write_end = io::above_standard(io::UniqueFd(fds[1]));
  if (!read_end) return IoError::from_error_code(read_end.error());
  if (!write_end) return IoError::from_error_code(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

// The C-style argument and environment vectors; they point into `strings`, which must
// outlive them.
std::vector<char*> c_vector(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

#ifndef __linux__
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
#endif

}  // namespace

IoResult<Child> start_child(const std::string& program, const std::vector<std::string>& argv,
                            const std::vector<std::string>& envp, int default_signal) {
  IoResult<Pipe> in = make_pipe();
  if (!in) return std::move(in).error();
  IoResult<Pipe> out = make_pipe();
  if (!out) return std::move(out).error();
  IoResult<Pipe> err = make_pipe();
  if (!err) return std::move(err).error();

#ifndef __linux__
  SpawnSetup setup;
  if (const int rc = setup.prepare(in->read_end.get(), out->write_end.get(), err->write_end.get(), default_signal); rc != 0) {
    return IoError::from_errno(rc);
  }
#endif
  std::vector<char*> c_argv = c_vector(argv);
  std::vector<char*> c_envp = c_vector(envp);
  const bool search_path = program.find('/') == std::string::npos;
  Child child;
  int spawn_rc = 0;
  {
    // Held across the spawn and the registration, so a clean-up in between cannot miss
    // the group, nor take its leader for something a run left behind: it either runs
    // before the child exists or sees it registered.
    LiveWorkLock lock;
#ifdef __linux__
    spawn_rc = spawn_dying_with_parent(child.pid, program, search_path, c_argv.data(), c_envp.data(),
                                       {in->read_end.get(), out->write_end.get(), err->write_end.get()},
                                       default_signal);
#else
    // No parent-death signal here: the watchdog (proc/watchdog.hpp) ends the child's group
    // when the suite ends.
    spawn_rc = search_path ? ::posix_spawnp(&child.pid, program.c_str(), setup.actions(), setup.attr(),
                                            c_argv.data(), c_envp.data())
                           : ::posix_spawn(&child.pid, program.c_str(), setup.actions(), setup.attr(),
                                           c_argv.data(), c_envp.data());
#endif
    if (spawn_rc == 0) lock.add_group(child.pid);
  }
  child.started = ChildClock::now();
  // The child has its copies now. Ours must go at once, or the output pipes never reach
  // end of file and the child never sees end of input.
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();
  if (spawn_rc != 0) return IoError::from_errno(spawn_rc);
  child.pipes = {std::move(in->write_end), std::move(out->read_end), std::move(err->read_end)};
  return child;
}

io::UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return io::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return io::UniqueFd();
#endif
}

void signal_child(pid_t pid, int signal) {
  ::kill(-pid, signal);
  ::kill(pid, signal);
}

void kill_child(pid_t pid) { signal_child(pid, SIGKILL); }

bool await_exit(pid_t pid, std::optional<ChildClock::time_point> deadline, int& error) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (deadline ? WNOHANG : 0);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      return true;
    }
    if (info.si_pid == pid) return true;
    const ChildClock::time_point now = ChildClock::now();
    if (now >= *deadline) return false;
    std::this_thread::sleep_for(std::min<ChildClock::duration>(pause, *deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(16000));
  }
}

int reap_child(pid_t pid, int& status) {
  for (;;) {
    const pid_t rc = ::waitpid(pid, &status, 0);
    if (rc == pid) return 0;
    if (rc < 0 && errno == EINTR) continue;
    return rc < 0 ? errno : ECHILD;
  }
}

SigpipeBlock::SigpipeBlock() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  active_ = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_) == 0 && sigismember(&old_, SIGPIPE) == 0;
}

SigpipeBlock::~SigpipeBlock() {
  if (!active_) return;
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace proc
