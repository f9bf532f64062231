#include "proc/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <string_view>
#include <utility>

#include "io/notice.hpp"
#include "proc/backend.hpp"
#include "proc/child.hpp"
#include "proc/holders.hpp"
#include "proc/teardown.hpp"

namespace proc {

namespace {

using Clock = ChildClock;

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t MIB = 1024 * 1024;

// What sees the child exit (its pidfd, say) sits in the poll set after the three pipes.
constexpr std::size_t EXIT_SLOT = PIPES;
constexpr std::size_t SLOTS = PIPES + 1;

// How long the outputs may stay open after the child has exited before whoever holds them
// counts as a leak. What the child wrote is in the pipes when its exit is seen, so the grace
// waits for nothing of its own: it lets processes that end right after it (a wrapper's child,
// a helper finishing its last write) let go, as a host reading the outputs to their end would
// barely notice, and bounds what a process that keeps them open costs a run.
constexpr auto EXIT_GRACE = std::chrono::milliseconds(100);

// How long the look for who holds the outputs after the grace may take: what it has not
// looked at by then is said to be unscanned.
constexpr auto SCAN_BUDGET = std::chrono::milliseconds(300);

// How long a child killed by the time limit may take to end. SIGKILL ends a process within
// milliseconds unless it is stuck inside the kernel.
constexpr auto KILL_PATIENCE = std::chrono::seconds(2);

// How long the members of a killed group may take to end before its leader is reaped all
// the same (where the system tells: proc/backend.hpp's await_group_end).
constexpr auto GROUP_PATIENCE = std::chrono::milliseconds(500);

std::string_view stream_name(std::size_t slot) { return output_name(slot == OUT_SLOT); }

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

// One run from the start of the child to its reaping: pump, then finish.
class ChildRun {
 public:
  ChildRun(const SpawnRequest& request, Child child)
      : request_(request),
        child_(std::move(child)),
        exit_watch_(backend::watch_exit(child_.pid)),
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
  // when poll fails, both of which kill the child.
  void pump() {
    const SigpipeBlock sigpipe_block;
    for (;;) {
      if (exited_ && polled_[OUT_SLOT].fd < 0 && polled_[ERR_SLOT].fd < 0) return end_short_hold();
      const Clock::time_point now = Clock::now();
      if (exited_ && now >= grace_end_) return end_grace();
      if (!exited_ && deadline_ && now >= *deadline_) {
        if (request_.timeout_signal == SIGKILL || signalled_) return stop(timed_out());
        warn_at_limit();
      }
      if (::poll(polled_.data(), SLOTS, wait_ms(now)) < 0) {
        if (errno == EINTR) continue;
        return stop(IoError::from_errno(errno));
      }
      serve_ready_slots();
    }
  }

  // Waits (boundedly) for the child's exit if the run was stopped before it, then, with the
  // registry locked, ends what is left of it and its group, reaps it and unregisters it;
  // last, ends what the run left outside its group.
  IoResult<RawRun> finish(RawRun* partial) {
    if (!exited_ && !await_exit(child_.pid, Clock::now() + KILL_PATIENCE, wait_error_) && wait_error_ == 0) {
      note(IoError::custom(ErrorKind::TimedOut, request_.name + " did not end within " +
                                                    std::to_string(KILL_PATIENCE.count()) + " s of SIGKILL"));
      wait_error_ = ETIMEDOUT;
    }
    int status = 0;
    int reap_error = wait_error_;
    {
      // Until the child is reaped its pid, and with it the group id, cannot be reused: both
      // are still this run's to kill. Processes the child left behind go with it; the
      // sandbox they would write into is removed next, and once unregistered nothing would
      // end them. Reaped under the lock (it has exited, so this does not block), so that a
      // clean-up never finds it unregistered and takes it for a left-over. A child that
      // would not end stays unreaped: unregistered, the clean-up takes it as a left-over.
      LiveWorkLock lock;
      if (reap_error == 0) {
        kill_child(child_.pid);
        backend::await_group_end(child_.pid, Clock::now() + GROUP_PATIENCE);
        reap_error = reap_child(child_.pid, status);
      }
      lock.remove_group(child_.pid);
      if (child_.outputs != std::array<ino_t, 2>{}) lock.remove_outputs(child_.outputs);
    }
    end_leftovers();
    // A stream whose reading failed contributes nothing rather than a fragment.
    if (out_.failed) out_.bytes.clear();
    if (err_.failed) err_.bytes.clear();
    RawRun run{status, std::move(out_.bytes), std::move(err_.bytes)};
    if (reap_error == 0 && !first_error_) return run;
    if (partial != nullptr) *partial = std::move(run);
    if (reap_error != 0) return first_error_.value_or(IoError::from_errno(reap_error));
    return *first_error_;
  }

 private:
  // One write or read for each pipe that poll found ready, in slot order, and a look at the
  // child's exit.
  // The exit is looked at before the outputs are read, so that what they hold at that moment
  // is known to be the child's.
  void serve_ready_slots() {
    previous_turn_read_ = turn_read_;
    turn_read_ = {};
    if (ready(IN_SLOT)) feed();
    if (!exited_ && (exit_watch_ ? polled_[EXIT_SLOT].revents != 0 : await_exit(child_.pid, Clock::now(), wait_error_))) {
      on_exit();
    }
    if (ready(OUT_SLOT)) drain(OUT_SLOT);
    if (ready(ERR_SLOT)) drain(ERR_SLOT);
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

  // The child has exited (it stays unreaped, so its pid and group id are still its own).
  // Everything it wrote is in the pipes now: what they hold is its, what comes later its
  // left-overs'. Its input no longer matters; its outputs are read on until every writer is
  // gone, for EXIT_GRACE at most.
  //
  // Unless another process holds the pipe too: then some of what it holds may be that
  // process's, written after the child's exit and before this saw it, and so may what the
  // turn before read (the poll that showed the child alive came before that read). Nothing
  // tells the two apart: it is kept, and said to be uncertain (end_short_hold, leak_text),
  // which fails the run with LeakMode::fail.
  void on_exit() {
    exited_ = true;
    const unsigned held = held_by_others();
    held_at_exit_ = held != 0;
    for (const std::size_t slot : {OUT_SLOT, ERR_SLOT}) {
      int queued = 0;
      if (polled_[slot].fd >= 0 && ::ioctl(polled_[slot].fd, FIONREAD, &queued) == 0 && queued > 0) {
        own_left_[slot] = static_cast<std::size_t>(queued);
      }
      if ((held & stream_bit(slot)) != 0) uncertain_[slot] = own_left_[slot] + previous_turn_read_[slot];
    }
    close_slot(IN_SLOT);
    polled_[EXIT_SLOT].fd = -1;
    grace_end_ = Clock::now() + EXIT_GRACE;
  }

  // The grace is over and something still holds an output. Who does is looked up before
  // anything is killed; then the child's group goes, and what the pipes hold now is read, no
  // more than a pipe holds, so a writer that goes on cannot keep the run; then the suite lets
  // go of the pipes. The holders are named as the leak mode says.
  void end_grace() {
    const unsigned held = held_by_others();
    std::optional<HolderScan> scan;
    // Without a reaper, a holder that left the group is ended here or not at all: it is
    // looked for among all processes, whatever the leak mode.
    const bool reaping = adopting_orphans();
    if ((request_.leak != LeakMode::ignore || !reaping) && held != 0) scan = find_holders(held, reaping);
    if (scan && !reaping) {
      for (const HolderScan::Holder& holder : scan->holders) ::kill(holder.pid, SIGKILL);
    }
    if (request_.leak == LeakMode::ignore) scan.reset();
    kill_child(child_.pid);
    for (const std::size_t slot : {OUT_SLOT, ERR_SLOT}) {
      if (polled_[slot].fd < 0) continue;
      const std::size_t capacity = backend::pipe_capacity(polled_[slot].fd);
      std::size_t budget = capacity > 0 ? capacity : MIB;
      while (polled_[slot].fd >= 0 && budget > 0) {
        const std::size_t taken = drain(slot);
        if (taken == 0) break;
        budget -= std::min(budget, taken);
      }
      close_slot(slot);
    }
    if (scan) tell_leak(leak_text(*scan));
  }

  // The holders let go within the grace. With LeakMode::fail that they held the outputs
  // after the child's exit at all fails the run; otherwise it is said only when what the
  // pipes held at the exit may have been theirs.
  void end_short_hold() {
    if (!held_at_exit_ || request_.leak == LeakMode::ignore) return;
    if (request_.leak == LeakMode::warn && uncertain_[OUT_SLOT] + uncertain_[ERR_SLOT] == 0) return;
    tell_leak(request_.name + " exited, but processes it started still held its outputs then, and let go of them within " +
              std::to_string(EXIT_GRACE.count()) + " ms" + late_text() + uncertain_text());
  }

  void tell_leak(std::string text) {
    if (request_.leak == LeakMode::warn) io::add_notice(std::move(text));
    if (request_.leak == LeakMode::fail) note(IoError::custom(ErrorKind::ResourceBusy, std::move(text)));
  }

  static unsigned stream_bit(std::size_t slot) { return slot == OUT_SLOT ? 1u : 2u; }

  // The outputs that some process still holds open for writing: those whose pipe has not
  // hung up. The child's own descriptors are closed once its exit shows.
  unsigned held_by_others() const {
    unsigned held = 0;
    for (const std::size_t slot : {OUT_SLOT, ERR_SLOT}) {
      pollfd watch{polled_[slot].fd, POLLIN, 0};
      if (watch.fd >= 0 && ::poll(&watch, 1, 0) >= 0 && (watch.revents & POLLHUP) == 0) held |= stream_bit(slot);
    }
    return held;
  }

  // The processes whose descriptors refer to the outputs in `held`: those below the suite
  // when it reaps what detaches (`below_only`), else any this process may look at.
  HolderScan find_holders(unsigned held, bool below_only) const {
    std::array<ino_t, 2> inodes{};
    for (std::size_t i = 0; i < 2; ++i) {
      struct stat info {};
      const int fd = polled_[OUT_SLOT + i].fd;
      if ((held & (1u << i)) != 0 && ::fstat(fd, &info) == 0) inodes[i] = info.st_ino;
    }
    return scan_holders(child_.pid, inodes, Clock::now() + SCAN_BUDGET, below_only);
  }

  // "<name> exited, but processes it started still hold its outputs: pid 4242 "sleep 30"
  // (standard output); 12 bytes came on standard output after it exited; a host that reads
  // <name>'s output to its end would wait for them", then what may not be the child's.
  std::string leak_text(const HolderScan& scan) const {
    return request_.name + " exited, but processes it started still hold its outputs" +
           describe_scan(scan, SCAN_BUDGET) + late_text() + "; a host that reads " + request_.name +
           "'s output to its end would wait for them" + uncertain_text();
  }

  // What came on the outputs after the exit (not kept): "; 12 bytes came on standard output
  // after it exited".
  std::string late_text() const {
    std::string text;
    for (const std::size_t slot : {OUT_SLOT, ERR_SLOT}) {
      if (late_[slot] != 0) text += "; " + bytes_text(late_[slot]) + " came on " + std::string(stream_name(slot)) + " after it exited";
    }
    return text;
  }

  // What the pipes held when the exit was seen while another process held them too (kept):
  // "; 5 bytes arrived on standard error while a left-over held it, and may be the
  // left-over's, not <name>'s".
  std::string uncertain_text() const {
    std::string text;
    for (const std::size_t slot : {OUT_SLOT, ERR_SLOT}) {
      if (uncertain_[slot] == 0) continue;
      text += "; " + bytes_text(uncertain_[slot]) + " arrived on " + std::string(stream_name(slot)) +
              " while a left-over held it, and may be the left-over's, not " + request_.name + "'s";
    }
    return text;
  }

  static std::string bytes_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

  // The first condition met names the run's error.
  void note(IoError error) {
    if (!first_error_) first_error_ = std::move(error);
  }

  // The time limit is reached: the child and its group get the request's signal, so that the
  // child can say where it hung, and the error is the time limit's whatever comes next. The
  // pumping goes on for TIMEOUT_GRACE: what the child writes meanwhile is its output; if it
  // has not exited by then, SIGKILL ends it as at a limit without grace.
  void warn_at_limit() {
    signalled_ = true;
    note(timed_out());
    signal_child(child_.pid, request_.timeout_signal);
    deadline_ = Clock::now() + TIMEOUT_GRACE;
  }

  IoError timed_out() const {
    return IoError::custom(ErrorKind::TimedOut, request_.name + " did not finish within " +
                                                    std::to_string(request_.time_limit->count()) + " s");
  }

  // Ends the pumping early: the child and its group are killed (it is not reaped yet, so
  // both ids are still its own) and the pipes are dropped, whoever else holds them.
  void stop(IoError error) {
    note(std::move(error));
    kill_child(child_.pid);
    // Without a reaper, what left the group holding the outputs is ended now or never.
    if (child_.outputs != std::array<ino_t, 2>{}) end_holders(child_.outputs);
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
  // closes the stream at end of file or on a read error. Once the child has exited, bytes
  // beyond what it had left in the pipe are its left-overs': counted, not kept.
  std::size_t drain(std::size_t slot) {
    Capture& capture = slot == OUT_SLOT ? out_ : err_;
    const ssize_t n = ::read(polled_[slot].fd, chunk_.get(), CHUNK);
    if (n > 0) {
      std::size_t own = static_cast<std::size_t>(n);
      if (!exited_) turn_read_[slot] += own;
      if (exited_) {
        own = std::min(own, own_left_[slot]);
        own_left_[slot] -= own;
        late_[slot] += static_cast<std::size_t>(n) - own;
      }
      capture.take(chunk_.get(), own);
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
    return IoError::custom(ErrorKind::FileTooLarge, request_.name + " wrote more than " +
                                                        size_text(*request_.output_limit) + " to " +
                                                        std::string(stream_name(slot)));
  }

  const SpawnRequest& request_;
  Child child_;
  io::UniqueFd exit_watch_;
  std::array<pollfd, SLOTS> polled_{};
  std::optional<Clock::time_point> deadline_;
  bool signalled_ = false;  // the time limit's signal was sent; deadline_ is the grace's end
  bool exited_ = false;
  Clock::time_point grace_end_;
  std::chrono::milliseconds fallback_pause_{1};
  std::string_view input_;
  std::size_t written_ = 0;
  Capture out_;
  Capture err_;
  // By slot: what the child had left in each output pipe at its exit and is not read yet,
  // and what came after it.
  std::array<std::size_t, PIPES> own_left_{};
  std::array<std::size_t, PIPES> late_{};
  // By slot: what the pipe held at the exit while another process held it too.
  std::array<std::size_t, PIPES> uncertain_{};
  // By slot: what this turn of the pump and the one before read while the child ran.
  std::array<std::size_t, PIPES> turn_read_{};
  std::array<std::size_t, PIPES> previous_turn_read_{};
  bool held_at_exit_ = false;  // another process held an output when the exit was seen
  // What one read takes, on the heap: a case runs on a thread with a small stack.
  std::unique_ptr<char[]> chunk_ = std::make_unique_for_overwrite<char[]>(CHUNK);
  std::optional<IoError> first_error_;
  int wait_error_ = 0;
};

}  // namespace

IoResult<RawRun> spawn_and_capture(const SpawnRequest& request, RawRun* partial) {
  IoResult<Child> child = start_child(request.program, request.argv, request.envp,
                                           request.time_limit ? request.timeout_signal : 0);
  if (!child) return std::move(child).error();
  ChildRun run(request, std::move(*child));
  run.pump();
  return run.finish(partial);
}

}  // namespace proc
