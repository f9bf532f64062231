#include "suite/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "suite/teardown.hpp"

namespace suite {

namespace {

// Owns one file descriptor; closes it on destruction or reset.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Moves `fd` above the standard descriptors. When the suite itself runs with 0, 1 or 2
// closed, pipe2 hands out those numbers, and the child's dup2 of one pipe end onto 0, 1
// or 2 would then clobber another pipe end before it is duplicated.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return IoError::from_errno(errno);
  UniqueFd read_end(above_standard(fds[0]));
  UniqueFd write_end(above_standard(fds[1]));
  if (!read_end.is_open() || !write_end.is_open()) return IoError::from_errno(errno);
  return Pipe{std::move(read_end), std::move(write_end)};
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
  int prepare(int child_in, int child_out, int child_err) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    int rc = ::posix_spawn_file_actions_adddup2(&actions_, child_in, STDIN_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, child_out, STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, child_err, STDERR_FILENO);
    if (rc != 0) return rc;
    // The suite ignores SIGPIPE, and an ignored signal stays ignored across exec: give the
    // child the default action back, and an empty mask whatever this thread blocks.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &empty);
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

// Blocks SIGPIPE on the calling thread while the input is fed, so a child that exits
// without reading cannot kill the suite even where the caller forgot to ignore SIGPIPE;
// the EPIPE from write() is what reports it. A signal raised meanwhile is consumed before
// the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    active_ = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_) == 0 && sigismember(&old_, SIGPIPE) == 0;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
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

 private:
  sigset_t old_{};
  bool active_ = false;
};

constexpr std::size_t CHUNK = 64 * 1024;

// Appends what is available on `fd`; closes it at end of file or on a read error (which
// marks the stream failed).
void drain_once(UniqueFd& fd, std::string& into, bool& failed) {
  char buffer[CHUNK];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buffer) return;  // the pipe is empty for now
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) failed = true;
    fd.reset();
    return;
  }
}

// Writes as much of the input as the pipe takes now; closes the input when all is written
// or when the child has gone away (EPIPE and other write errors are not reported).
void feed_once(UniqueFd& fd, std::string_view input, std::size_t& written) {
  while (written < input.size()) {
    const std::size_t want = std::min(input.size() - written, CHUNK);
    const ssize_t n = ::write(fd.get(), input.data() + written, want);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    break;
  }
  fd.reset();
}

Result<int> wait_for(pid_t pid) {
  // Unregister the group while its leader is still unreaped, so its number cannot be reused
  // by then and end_live_work() never signals a stranger.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  LiveWorkLock().remove_group(pid);
  int status = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid, &status, 0);
    if (rc == pid) return status;
    if (rc < 0 && errno == EINTR) continue;
    return IoError::from_errno(rc < 0 ? errno : ECHILD);
  }
}

}  // namespace

Result<RawRun> spawn_and_capture(const SpawnRequest& request) {
  Result<Pipe> in = make_pipe();
  if (!in.ok()) return in.error();
  Result<Pipe> out = make_pipe();
  if (!out.ok()) return out.error();
  Result<Pipe> err = make_pipe();
  if (!err.ok()) return err.error();

  SpawnSetup setup;
  if (const int rc = setup.prepare(in.value().read_end.get(), out.value().write_end.get(),
                                   err.value().write_end.get());
      rc != 0) {
    return IoError::from_errno(rc);
  }

  std::vector<char*> argv = c_vector(request.argv);
  std::vector<char*> envp = c_vector(request.envp);
  pid_t pid = 0;
  const bool search_path = request.program.find('/') == std::string::npos;
  int spawn_rc = 0;
  {
    // Start and registration are one step for end_live_work().
    LiveWorkLock live;
    spawn_rc = search_path ? ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), setup.attr(),
                                            argv.data(), envp.data())
                           : ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attr(),
                                           argv.data(), envp.data());
    if (spawn_rc == 0) live.add_group(pid);
  }
  // The child has its copies now. Ours must go at once, or the output pipes never reach
  // end of file and the child never sees end of input.
  in.value().read_end.reset();
  out.value().write_end.reset();
  err.value().write_end.reset();
  if (spawn_rc != 0) return IoError::from_errno(spawn_rc);

  UniqueFd input_fd = std::move(in.value().write_end);
  UniqueFd out_fd = std::move(out.value().read_end);
  UniqueFd err_fd = std::move(err.value().read_end);

  const std::string_view input = request.input ? std::string_view(*request.input) : std::string_view();
  std::size_t written = 0;
  // No input means an immediate end of file for the child.
  if (input.empty() || ::fcntl(input_fd.get(), F_SETFL, O_NONBLOCK) != 0) input_fd.reset();
  ::fcntl(out_fd.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd.get(), F_SETFL, O_NONBLOCK);

  RawRun run;
  bool out_failed = false;
  bool err_failed = false;
  int poll_error = 0;
  {
    const SigpipeBlock sigpipe_block;
    // One loop serves all three pipes, so a child that fills one pipe while waiting on
    // another, or never reads its input, cannot stall the run. The input stays open until
    // it is written in full or the child has gone (EPIPE), as a writer of its own would.
    while (input_fd.is_open() || out_fd.is_open() || err_fd.is_open()) {
      pollfd fds[3];
      nfds_t count = 0;
      UniqueFd* owners[3];
      if (input_fd.is_open()) {
        fds[count] = {input_fd.get(), POLLOUT, 0};
        owners[count++] = &input_fd;
      }
      if (out_fd.is_open()) {
        fds[count] = {out_fd.get(), POLLIN, 0};
        owners[count++] = &out_fd;
      }
      if (err_fd.is_open()) {
        fds[count] = {err_fd.get(), POLLIN, 0};
        owners[count++] = &err_fd;
      }
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        poll_error = errno;
        break;
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (owners[i] == &input_fd) {
          feed_once(input_fd, input, written);
        } else if (owners[i] == &out_fd) {
          drain_once(out_fd, run.out, out_failed);
        } else {
          drain_once(err_fd, run.err, err_failed);
        }
      }
    }
  }
  if (poll_error != 0) {
    input_fd.reset();
    out_fd.reset();
    err_fd.reset();
    (void)wait_for(pid);
    return IoError::from_errno(poll_error);
  }
  // A stream whose reading failed contributes nothing rather than a fragment.
  if (out_failed) run.out.clear();
  if (err_failed) run.err.clear();

  Result<int> status = wait_for(pid);
  if (!status.ok()) return status.error();
  run.wait_status = status.value();
  return run;
}

}  // namespace suite
