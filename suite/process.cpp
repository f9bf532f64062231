#include "suite/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "io/fd.hpp"
#include "suite/teardown.hpp"

namespace suite {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t MIB = 1024 * 1024;

// The parent's pipe ends sit at fixed poll slots, the child's pidfd after them.
constexpr std::size_t IN_SLOT = 0;
constexpr std::size_t OUT_SLOT = 1;
constexpr std::size_t ERR_SLOT = 2;
constexpr std::size_t PIPES = 3;
constexpr std::size_t EXIT_SLOT = 3;
constexpr std::size_t SLOTS = 4;

// How long the outputs are read on after the child has exited while something still holds
// them. Only processes the child left behind can: those of its group are killed at its exit
// and let go within milliseconds, and what the child itself wrote is in the pipes already.
// The grace lets a process that the child did not wait for (a wrapper's child, a last write
// under way as it exits) deliver what it is writing on a loaded machine, and bounds what a
// left-over that keeps the pipes open costs a run: half a second, not its whole life.
constexpr auto EXIT_GRACE = std::chrono::milliseconds(500);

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
    // The suite ignores SIGPIPE and SIGXFSZ, and an ignored signal stays ignored across
    // exec: give the child the default actions back, and an empty mask whatever this
    // thread blocks.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigset_t empty;
    sigemptyset(&empty);
    rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &empty);
    // Group 0: the child leads a new group, whose id is its pid; killing the group ends the
    // child with everything it started.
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
// without reading cannot kill the caller; the EPIPE from write() is what reports it. The
// guard stays although the suite's own entry ignores SIGPIPE: this module also serves
// programs that keep the default action (the test executables), and a process-wide
// disposition is not a library's to change. A signal raised meanwhile is consumed before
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

// "16 MiB", or "1000 bytes" for a size that is no whole number of MiB.
std::string size_text(std::size_t bytes) {
  if (bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What the run keeps of one output stream.
struct Capture {
  std::string bytes;
  std::size_t limit = SIZE_MAX;
  bool failed = false;      // a read error: the stream then contributes nothing
  bool overflowed = false;  // more than `limit` bytes arrived; the rest was dropped

  void take(const char* data, std::size_t size) {
    const std::size_t room = limit - bytes.size();
    if (size > room) {
      overflowed = true;
      size = room;
    }
    // Grown by hand so the buffer never outgrows the limit, as doubling past it would.
    if (bytes.size() + size > bytes.capacity()) {
      bytes.reserve(std::min(limit, std::max(bytes.size() + size, 2 * bytes.capacity())));
    }
    bytes.append(data, size);
  }
};

// A started child: its pid (also its process group), when it started, and the parent's
// pipe ends at their slots.
struct Child {
  pid_t pid = -1;
  Clock::time_point started;
  std::array<io::UniqueFd, PIPES> pipes;
};

// Creates the pipes and spawns the child in a group of its own, registered as live work.
IoResult<Child> start(const SpawnRequest& request) {
  IoResult<Pipe> in = make_pipe();
  if (!in) return std::move(in).error();
  IoResult<Pipe> out = make_pipe();
  if (!out) return std::move(out).error();
  IoResult<Pipe> err = make_pipe();
  if (!err) return std::move(err).error();

  SpawnSetup setup;
  if (const int rc = setup.prepare(in->read_end.get(), out->write_end.get(), err->write_end.get()); rc != 0) {
    return IoError::from_errno(rc);
  }
  std::vector<char*> argv = c_vector(request.argv);
  std::vector<char*> envp = c_vector(request.envp);
  const bool search_path = request.program.find('/') == std::string::npos;
  Child child;
  int spawn_rc = 0;
  {
    // Held across the spawn and the registration, so a clean-up in between cannot miss
    // the group, nor take its leader for something a run left behind: it either runs
    // before the child exists or sees it registered.
    LiveWorkLock lock;
    spawn_rc = search_path ? ::posix_spawnp(&child.pid, request.program.c_str(), setup.actions(), setup.attr(),
                                            argv.data(), envp.data())
                           : ::posix_spawn(&child.pid, request.program.c_str(), setup.actions(), setup.attr(),
                                           argv.data(), envp.data());
    if (spawn_rc == 0) lock.add_group(child.pid);
  }
  child.started = Clock::now();
  // The child has its copies now. Ours must go at once, or the output pipes never reach
  // end of file and the child never sees end of input.
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();
  if (spawn_rc != 0) return IoError::from_errno(spawn_rc);
  child.pipes = {std::move(in->write_end), std::move(out->read_end), std::move(err->read_end)};
  return child;
}

// A descriptor that becomes readable when the process `pid` exits (Linux 5.3 and later), or
// none where the kernel has no pidfds.
io::UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return io::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return io::UniqueFd();
#endif
}

// One run from the start of the child to its reaping: pump, then finish.
class Run {
 public:
  Run(const SpawnRequest& request, Child child)
      : request_(request),
        child_(std::move(child)),
        exit_watch_(open_pidfd(child_.pid)),
        input_(request.input ? std::string_view(*request.input) : std::string_view()) {
    if (request.time_limit) deadline_ = child_.started + *request.time_limit;
    out_.limit = err_.limit = request.output_limit.value_or(SIZE_MAX);
    for (std::size_t slot = 0; slot < PIPES; ++slot) {
      polled_[slot] = {child_.pipes[slot].get(), slot == IN_SLOT ? short{POLLOUT} : short{POLLIN}, 0};
    }
    polled_[EXIT_SLOT] = {exit_watch_.get(), POLLIN, 0};
    // No input means an immediate end of file for the child.
    if (input_.empty() || ::fcntl(child_.pipes[IN_SLOT].get(), F_SETFL, O_NONBLOCK) != 0) close_slot(IN_SLOT);
    ::fcntl(child_.pipes[OUT_SLOT].get(), F_SETFL, O_NONBLOCK);
    ::fcntl(child_.pipes[ERR_SLOT].get(), F_SETFL, O_NONBLOCK);
  }

  // One loop serves the three pipes and the child's exit, one read or write per ready slot
  // and turn, so a child that fills one pipe while waiting on another, or never reads its
  // input, cannot stall the run, and a flood on one stream cannot starve the other or the
  // clock. The run is over when the child has exited and its outputs have reached end of
  // file, or EXIT_GRACE after its exit whoever still holds them; or at the time limit, or
  // when poll fails, both of which kill the group.
  void pump() {
    const SigpipeBlock sigpipe_block;
    for (;;) {
      if (exited_ && polled_[OUT_SLOT].fd < 0 && polled_[ERR_SLOT].fd < 0) return;
      const Clock::time_point now = Clock::now();
      if (exited_ && now >= grace_end_) return let_go();
      if (!exited_ && deadline_ && now >= *deadline_) return stop(timed_out());
      if (::poll(polled_.data(), SLOTS, wait_ms(now)) < 0) {
        if (errno == EINTR) continue;
        return stop(IoError::from_errno(errno));
      }
      serve_ready_slots();
    }
  }

  // Waits for the child's exit if the run was stopped before it, then, with the registry
  // locked, ends what is left of its group, reaps it and unregisters it; last, ends what the
  // run left outside its group.
  IoResult<RawRun> finish() {
    if (!exited_) exit_seen(true);
    int status = 0;
    int reap_error = wait_error_;
    {
      // Until the child is reaped its pid, and with it the group id, cannot be reused: the
      // group is still this run's to kill. Processes the child left behind go with it; the
      // sandbox they would write into is removed next, and once unregistered nothing would
      // end them. Reaped under the lock (it has exited, so this does not block), so that a
      // clean-up never finds it unregistered and takes it for a left-over.
      LiveWorkLock lock;
      if (reap_error == 0) {
        ::kill(-child_.pid, SIGKILL);
        reap_error = reap(status);
      }
      lock.remove_group(child_.pid);
    }
    end_leftovers();
    if (reap_error != 0) return first_error_.value_or(IoError::from_errno(reap_error));
    if (first_error_) return *first_error_;
    // A stream whose reading failed contributes nothing rather than a fragment.
    if (out_.failed) out_.bytes.clear();
    if (err_.failed) err_.bytes.clear();
    return RawRun{status, std::move(out_.bytes), std::move(err_.bytes)};
  }

 private:
  // One write or read for each pipe that poll found ready, in slot order, then a look at the
  // child's exit.
  void serve_ready_slots() {
    if (ready(IN_SLOT)) feed();
    if (ready(OUT_SLOT)) drain(OUT_SLOT);
    if (ready(ERR_SLOT)) drain(ERR_SLOT);
    if (!exited_ && (exit_watch_ ? polled_[EXIT_SLOT].revents != 0 : exit_seen(false))) on_exit();
  }

  // Whether `slot` is still open and poll reported an event on it.
  bool ready(std::size_t slot) const { return polled_[slot].fd >= 0 && polled_[slot].revents != 0; }

  void close_slot(std::size_t slot) {
    child_.pipes[slot].reset();
    polled_[slot].fd = -1;
  }

  // How long the next poll may wait: until the time limit while the child runs, until the
  // end of the grace once it has exited; without a pidfd, at most a short pause, after which
  // the exit is looked for again (1 ms, growing to 16 ms: a child usually exits right after
  // closing its outputs).
  int wait_ms(Clock::time_point now) {
    std::optional<Clock::time_point> until = exited_ ? std::optional(grace_end_) : deadline_;
    if (!exited_ && !exit_watch_) {
      until = std::min(until.value_or(Clock::time_point::max()), now + fallback_pause_);
      fallback_pause_ = std::min(fallback_pause_ * 2, std::chrono::milliseconds(16));
    }
    if (!until) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }

  // The child has exited (it stays unreaped, so its group id is still its own). What is left
  // of its group goes at once; its input no longer matters; its outputs are read on until
  // every writer is gone, for EXIT_GRACE at most.
  void on_exit() {
    exited_ = true;
    if (wait_error_ == 0) ::kill(-child_.pid, SIGKILL);
    close_slot(IN_SLOT);
    polled_[EXIT_SLOT].fd = -1;
    grace_end_ = Clock::now() + EXIT_GRACE;
  }

  // The grace is over and processes the child left outside its group still hold an output.
  // What the pipes hold now (everything the child wrote before it exited among it) is read,
  // no more than a pipe holds, so a writer that goes on cannot keep the run; then the suite
  // lets go of the pipes.
  void let_go() {
    for (const std::size_t slot : {OUT_SLOT, ERR_SLOT}) {
      if (polled_[slot].fd < 0) continue;
      const int capacity = ::fcntl(polled_[slot].fd, F_GETPIPE_SZ);
      std::size_t budget = capacity > 0 ? static_cast<std::size_t>(capacity) : MIB;
      while (polled_[slot].fd >= 0 && budget > 0) {
        const std::size_t taken = drain(slot);
        if (taken == 0) break;
        budget -= std::min(budget, taken);
      }
      close_slot(slot);
    }
  }

  // The first condition met names the run's error.
  void note(IoError error) {
    if (!first_error_) first_error_ = std::move(error);
  }

  IoError timed_out() const {
    return IoError::custom(ErrorKind::TimedOut, request_.name + " did not finish within " +
                                                    std::to_string(request_.time_limit->count()) + " s");
  }

  // Ends the pumping early: the group is killed (the child is not reaped yet, so the group
  // id is still its own) and the pipes are dropped, whoever else holds them.
  void stop(IoError error) {
    note(std::move(error));
    ::kill(-child_.pid, SIGKILL);
    for (std::size_t slot = 0; slot < PIPES; ++slot) close_slot(slot);
  }

  // Writes what the pipe takes now; closes the input once all is written or the child has
  // gone away (EPIPE and other write errors are not reported).
  void feed() {
    const std::string_view rest = input_.substr(written_, CHUNK);
    const ssize_t n = ::write(polled_[IN_SLOT].fd, rest.data(), rest.size());
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      if (written_ == input_.size()) close_slot(IN_SLOT);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close_slot(IN_SLOT);
    }
  }

  // Takes what one read gives, and says how much that was (0 when nothing was there);
  // closes the stream at end of file or on a read error.
  std::size_t drain(std::size_t slot) {
    Capture& capture = slot == OUT_SLOT ? out_ : err_;
    const ssize_t n = ::read(polled_[slot].fd, chunk_.get(), CHUNK);
    if (n > 0) {
      capture.take(chunk_.get(), static_cast<std::size_t>(n));
      if (capture.overflowed && !first_error_) note(too_large(slot));
      return static_cast<std::size_t>(n);
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      if (n < 0) capture.failed = true;
      close_slot(slot);
    }
    return 0;
  }

  IoError too_large(std::size_t slot) const {
    return IoError::custom(ErrorKind::FileTooLarge,
                           request_.name + " wrote more than " + size_text(*request_.output_limit) + " to " +
                               (slot == OUT_SLOT ? "standard output" : "standard error"));
  }

  // Whether the child has exited, leaving it unreaped; with `block`, waits until it has. A
  // wait error is kept in wait_error_ and counts as an exit.
  bool exit_seen(bool block) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child_.pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) != 0) {
      if (errno == EINTR) continue;
      wait_error_ = errno;
      return true;
    }
    return info.si_pid == child_.pid;
  }

  // Reaps the child, which has exited; 0 or the errno of the wait.
  int reap(int& status) const {
    for (;;) {
      const pid_t rc = ::waitpid(child_.pid, &status, 0);
      if (rc == child_.pid) return 0;
      if (rc < 0 && errno == EINTR) continue;
      return rc < 0 ? errno : ECHILD;
    }
  }

  const SpawnRequest& request_;
  Child child_;
  io::UniqueFd exit_watch_;
  std::array<pollfd, SLOTS> polled_{};
  std::optional<Clock::time_point> deadline_;
  bool exited_ = false;
  Clock::time_point grace_end_;
  std::chrono::milliseconds fallback_pause_{1};
  std::string_view input_;
  std::size_t written_ = 0;
  Capture out_;
  Capture err_;
  // What one read takes, on the heap: a case runs on a thread with a small stack.
  std::unique_ptr<char[]> chunk_ = std::make_unique_for_overwrite<char[]>(CHUNK);
  std::optional<IoError> first_error_;
  int wait_error_ = 0;
};

}  // namespace

IoResult<RawRun> spawn_and_capture(const SpawnRequest& request) {
  IoResult<Child> child = start(request);
  if (!child) return std::move(child).error();
  Run run(request, std::move(*child));
  run.pump();
  return run.finish();
}

}  // namespace suite
