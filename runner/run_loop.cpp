#include "runner/run_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "proc/interrupt.hpp"
#include "proc/os_error.hpp"
#include "proc/thread.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// The stack of each case's thread: the case, vrin's run and the failure report with its
// backtrace. The deepest use measured (tools/stack_use.sh) is 44 KiB, 48 KiB under
// AddressSanitizer: a case that fails on vrin's output nested 100000 deep, read as JSON to
// the reader's depth limit. The margin leaves room for another C library, a debug build's
// frames and what a change adds.
constexpr std::size_t CASE_STACK = 256 * 1024;

// The one queue through which every worker hands its finished case to the loop, and through
// which the interruption thread tells the loop to stop.
class CompletionQueue {
 public:
  void push(CompletedCase done) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(done));
    }
    ready_.notify_one();
  }

  // Wakes the loop to look at the cases' times again: one has stopped waiting for ENV_LOCK.
  // Allocates nothing, so a take of the lock cannot fail on it.
  void nudge() {
    {
      std::lock_guard lock(mutex_);
      nudged_ = true;
    }
    ready_.notify_one();
  }

  void interrupt(int signal) {
    {
      std::lock_guard lock(mutex_);
      signal_ = signal;
    }
    ready_.notify_one();
  }

  // The next finished case, waiting for it until `deadline` at most (none: without bound);
  // none when the deadline passed first, when a nudge came, or when an interruption came and
  // no finished case is left (interrupted() tells). Cases that finished before an
  // interruption come first.
  std::optional<CompletedCase> pop(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto woken = [&] { return signal_ != 0 || nudged_ || !items_.empty(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, woken)) return std::nullopt;
    } else {
      ready_.wait(lock, woken);
    }
    nudged_ = false;
    if (items_.empty()) return std::nullopt;
    CompletedCase done = std::move(items_.front());
    items_.pop_front();
    return done;
  }

  // The signal of an interruption, or 0.
  int interrupted() {
    std::lock_guard lock(mutex_);
    return signal_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CompletedCase> items_;
  bool nudged_ = false;
  int signal_ = 0;
};

// The run's loop, for the interruption thread: registered when the loop starts, for the rest
// of the process (a signal that comes after the loop is over finds the report being
// finished). Never destroyed: the interruption thread may look at it while the process exits.
struct Interruptions {
  std::mutex mutex;
  std::shared_ptr<CompletionQueue> queue;
  int signal = 0;
};

Interruptions& interruptions() {
  static Interruptions* const instance = new Interruptions;
  return *instance;
}

std::string_view signal_name(int signal) { return proc::interruption_name(signal); }

// Everything a case's thread needs, owned by the thread: a case abandoned by an early end
// may outlive the loop.
struct CaseJob {
  std::size_t id = 0;
  suite::CaseRecord record;
  ExecutionOptions options;
  std::shared_ptr<CompletionQueue> queue;
  std::shared_ptr<suite::LockWaits> waits;  // shared with the loop, which watches them
};

void run_job(const CaseJob& job) {
  ExecutionOptions options = job.options;
  options.lock_waits = job.waits.get();
  CompletedCase done = execute_case(job.record, options);
  done.id = job.id;
  // Sending is the job's last act, so a worker cannot end abnormally after reporting
  // success; the loop needs no "panicked after reporting success" check.
  job.queue->push(std::move(done));
}

class RunLoop {
 public:
  RunLoop(const LoopOptions& options, ReportWriter& writer, RunTally& tally)
      : options_(options), writer_(writer), tally_(tally) {}

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  ~RunLoop() {
    for (auto& [id, running] : running_) {
      if (running.thread && running.thread->joinable()) running.thread->detach();
    }
  }

  // One worker is the same loop with one case in flight at a time and no warnings.
  LoopEnd run(std::span<const suite::CaseRecord> cases) {
    {
      Interruptions& state = interruptions();
      const std::lock_guard hold(state.mutex);
      state.queue = queue_;
    }
    std::size_t next = 0;
    while (next < cases.size() || !running_.empty()) {
      // After an interruption no case starts: the clean-up has locked the live work for good.
      while (running_.size() < options_.workers && next < cases.size() && queue_->interrupted() == 0) {
        const std::size_t id = next++;
        const Clock::time_point started = Clock::now();
        if (auto ec = writer_.write_case_start(cases[id])) return ec;
        if (auto fatal = start(id, cases[id], started)) return *std::move(fatal);
      }

      std::optional<CompletedCase> done = queue_->pop(next_warning());
      if (const int signal = queue_->interrupted(); signal != 0 && !done) return report_interrupted(signal);
      // A result that arrives after its deadline follows its warning.
      if (auto ec = warn_overdue()) return ec;
      if (!done) continue;

      receive(done->id);
      const bool failed = done->outcome.counts_as_failed();
      if (auto ec = report(std::move(*done))) return ec;
      if (failed && options_.fail_fast) return StoppedAtFailure{};
    }
    return AllReported{};
  }

 private:
  struct Running {
    std::optional<proc::Thread> thread;
    const suite::CaseRecord* record = nullptr;  // into the span given to run()
    Clock::time_point started;
    std::shared_ptr<suite::LockWaits> waits;  // none for a case that does not run
    bool warned = false;
  };

  // Starts one case: ignored at once, or on a thread of its own, or, when the system has
  // no thread to spare, on this thread. The case is in the running set afterwards.
  std::optional<FatalError> start(std::size_t id, const suite::CaseRecord& record, Clock::time_point started) {
    Running& running = running_[id];
    running.record = &record;
    running.started = started;
    // One worker is never warned about.
    running.warned = options_.workers <= 1;
    if (!options_.run_tests || record.ignore) {
      CompletedCase done;
      done.id = id;
      done.record = record;
      done.outcome.kind = CaseOutcome::Kind::ignored;
      queue_->push(std::move(done));
      return std::nullopt;
    }
    running.waits = std::make_shared<suite::LockWaits>();
    running.waits->on_wait_over = [queue = queue_] { queue->nudge(); };
    CaseJob job{id, record, options_.execution, queue_, running.waits};
    io::Result<proc::Thread> thread = proc::Thread::start(CASE_STACK, [job]() {
      // The failure report shows the full name; the OS thread gets its first 15 bytes.
      suite::set_current_thread_name(job.record.name);
      run_job(job);
    });
    if (thread) {
      running.thread = std::move(thread).value();
      return std::nullopt;
    }
    if (thread.error() == std::errc::resource_unavailable_try_again) {
      run_job(job);
      return std::nullopt;
    }
    return FatalError{"failed to spawn thread to run test: " +
                          proc::plain_form(proc::IoError::from_error_code(thread.error())),
                      std::source_location::current()};
  }

  // When a case that has not been warned about will have run for the warning delay, not
  // counting the time it waited for ENV_LOCK; none while it waits (the end of the wait
  // nudges the loop).
  std::optional<Clock::time_point> warning_due(const Running& running) const {
    if (running.warned) return std::nullopt;
    const Clock::time_point due = running.started + options_.timeout_warning;
    if (!running.waits) return due;
    const suite::LockWaits::State waits = running.waits->state();
    if (waits.waiting_since) return std::nullopt;
    return due + waits.waited;
  }

  std::optional<Clock::time_point> next_warning() const {
    std::optional<Clock::time_point> next;
    for (const auto& [id, running] : running_) {
      const std::optional<Clock::time_point> due = warning_due(running);
      if (due && (!next || *due < *next)) next = due;
    }
    return next;
  }

  // Warns once about every case still running that has run for the warning delay, in the
  // order they reached it.
  std::error_code warn_overdue() {
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Clock::time_point, std::size_t>> overdue;
    for (const auto& [id, running] : running_) {
      if (const std::optional<Clock::time_point> due = warning_due(running); due && *due <= now) {
        overdue.emplace_back(*due, id);
      }
    }
    std::sort(overdue.begin(), overdue.end());
    for (const auto& [due, id] : overdue) {
      Running& running = running_.at(id);
      running.warned = true;
      if (auto ec = writer_.write_timeout(*running.record, options_.timeout_warning)) return ec;
    }
    return {};
  }

  // The clean-up has ended every case in flight: each is reported failed, in the order they
  // started, naming the signal, except one still waiting for its first hold of ENV_LOCK,
  // which had not begun and is left out as a case that never started; the loop ends there.
  LoopEnd report_interrupted(int signal) {
    for (const auto& [id, running] : running_) {
      if (running.waits) {
        const suite::LockWaits::State waits = running.waits->state();
        if (waits.waiting_since && !waits.held) continue;
      }
      CompletedCase done;
      done.id = id;
      done.record = *running.record;
      done.outcome = {CaseOutcome::Kind::failed_with_message, "interrupted by " + std::string(signal_name(signal))};
      if (auto ec = report(std::move(done))) return ec;
    }
    return Interrupted{signal};
  }

  void receive(std::size_t id) {
    const auto it = running_.find(id);
    if (it == running_.end()) return;
    if (it->second.thread && it->second.thread->joinable()) it->second.thread->join();
    running_.erase(it);
  }

  // The result is counted once the writer has written it. The case's notices follow it on
  // standard error.
  std::error_code report(CompletedCase&& done) {
    if (auto ec = writer_.write_result(done)) return ec;
    for (const std::string& line : done.notices) notices().case_warning(done.record.name, line);
    tally_.count(std::move(done));
    return {};
  }

  NoticeSink& notices() { return options_.notices != nullptr ? *options_.notices : standard_error_; }

  const LoopOptions& options_;
  ReportWriter& writer_;
  RunTally& tally_;
  NoticeSink standard_error_;
  std::shared_ptr<CompletionQueue> queue_ = std::make_shared<CompletionQueue>();
  std::map<std::size_t, Running> running_;
};

}  // namespace

LoopEnd run_loop(std::span<const suite::CaseRecord> cases, const LoopOptions& options, ReportWriter& writer,
                 RunTally& tally) {
  RunLoop loop(options, writer, tally);
  return loop.run(cases);
}

bool interrupt_run(int signal) {
  Interruptions& state = interruptions();
  const std::lock_guard hold(state.mutex);
  if (state.signal == 0) state.signal = signal;
  if (!state.queue) return false;
  state.queue->interrupt(signal);
  return true;
}

int pending_interruption() {
  Interruptions& state = interruptions();
  const std::lock_guard hold(state.mutex);
  return state.signal;
}

}  // namespace runner
