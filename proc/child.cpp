#include "proc/child.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "proc/backend.hpp"
#include "proc/live_work.hpp"

namespace proc {

namespace {

struct Pipe {
  io::UniqueFd read_end;
  io::UniqueFd write_end;
};

// Both ends above the standard descriptors. When the suite itself runs with 0, 1 or 2
// closed, pipe() hands out those numbers, and the child's dup2 of one pipe end onto 0, 1
// or 2 would then clobber another pipe end before it is duplicated.
IoResult<Pipe> make_pipe() {
  int fds[2];
  if (const int rc = backend::open_pipe(fds); rc != 0) return IoError::from_errno(rc);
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

// Registers the pipes `out` and `err` by inode, noted in `inodes`.
void register_outputs(LiveWorkLock& lock, int out, int err, std::array<ino_t, 2>& inodes) {
  const int fds[] = {out, err};
  for (std::size_t i = 0; i < 2; ++i) {
    struct stat info {};
    if (::fstat(fds[i], &info) == 0) inodes[i] = info.st_ino;
  }
  lock.add_outputs(inodes);
}

}  // namespace

IoResult<Child> start_child(const std::string& program, const std::vector<std::string>& argv,
                            const std::vector<std::string>& envp, int default_signal) {
  IoResult<Pipe> in = make_pipe();
  if (!in) return std::move(in).error();
  IoResult<Pipe> out = make_pipe();
  if (!out) return std::move(out).error();
  IoResult<Pipe> err = make_pipe();
  if (!err) return std::move(err).error();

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
    // On Linux the child also gets SIGKILL as its parent-death signal; elsewhere the watchdog
    // (proc/watchdog.hpp) ends the child's group when the suite ends.
    spawn_rc = backend::spawn(child.pid, program, search_path, c_argv.data(), c_envp.data(),
                              {in->read_end.get(), out->write_end.get(), err->write_end.get()}, default_signal);
    if (spawn_rc == 0) {
      lock.add_group(child.pid);
      if (!live_work().adopting) register_outputs(lock, out->read_end.get(), err->read_end.get(), child.outputs);
    }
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
