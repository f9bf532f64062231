#include "runner/run.hpp"

#include <sched.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "runner/log_file.hpp"
#include "runner/report_writer.hpp"
#include "runner/selection.hpp"
#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "suite/interrupt.hpp"
#include "suite/os_error.hpp"
#include "suite/teardown.hpp"
#include "text/debug_form.hpp"
#include "text/utf8.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 101;

void write_stderr(std::string_view text) {
  FdOutput err(2);
  // Nothing is left to tell the user if standard error itself is gone.
  (void)err.write(text);
}

// A failure raised by the runner itself on the main thread: the report, then status 101.
int fail_on_main_thread(std::string_view message, const std::source_location& where) {
  suite::write_failure_report(message, where);
  return EXIT_FAILED;
}

// An output error during a run ends it with the error's plain description.
int run_output_error(std::error_code ec) {
  write_stderr("error: " + suite::plain_form(suite::IoError::from_errno(ec.value())) + "\n");
  return EXIT_FAILED;
}

int listing_output_error(std::error_code ec) {
  write_stderr("error: io error when listing tests: " + suite::debug_form(suite::IoError::from_errno(ec.value())) +
               "\n");
  return EXIT_FAILED;
}

std::unique_ptr<ReportWriter> make_writer(Format format, Output& out, const WriterOptions& options) {
  switch (format) {
    case Format::pretty:
      return make_pretty_writer(out, options);
    case Format::terse:
      return make_terse_writer(out, options);
    case Format::json:
      return make_json_writer(out, options);
    case Format::junit:
      return make_junit_writer(out, options);
  }
  return make_pretty_writer(out, options);
}

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

// --test-threads, else the worker-count variable, else the processors available; or the
// message of the failure report for a variable that is not a positive integer.
std::variant<std::size_t, std::string> worker_count(const RunSettings& settings, const EnvLookup& env) {
  if (settings.test_threads) return *settings.test_threads;
  if (const std::optional<std::string> value = env(THREADS_VARIABLE)) {
    const auto number = parse_number(*value);
    if (const auto* count = std::get_if<std::uint64_t>(&number); count != nullptr && *count > 0) {
      return static_cast<std::size_t>(*count);
    }
    return std::string(THREADS_VARIABLE) + " is `" + *value + "`, should be a positive integer.";
  }
  return available_processors();
}

// The given seed; else, when shuffling, the system clock in nanoseconds since 1970; else
// none. Absent optional-of-optional means the clock stands before 1970.
std::optional<std::optional<std::uint64_t>> shuffle_seed(const RunSettings& settings) {
  if (settings.shuffle_seed) return std::optional<std::uint64_t>(*settings.shuffle_seed);
  if (!settings.shuffle) return std::optional<std::uint64_t>();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(nanos));
}

// How a case's entry ended: failed or not, and the failure message (for should-fail checks).
struct EntryEnd {
  bool failed = false;
  std::string message;
};

// Calls the entry so that nothing it throws leaves the worker: a failed check has already
// written its report; anything else gets one here.
EntryEnd call_guarded(const suite::CaseRecord& record) {
  try {
    suite::EntryOutcome outcome = record.entry();
    return {!outcome.passed, std::move(outcome.message)};
  } catch (const suite::CaseFailure&) {
    return {true, suite::last_failure_message()};
  } catch (const std::exception& error) {
    std::string message = std::string("uncaught exception: ") + error.what();
    suite::write_failure_report(message, std::source_location::current());
    return {true, std::move(message)};
  } catch (...) {
    std::string message = "uncaught exception of unknown type";
    suite::write_failure_report(message, std::source_location::current());
    return {true, std::move(message)};
  }
}

std::string did_not_fail_message(const suite::CaseRecord& record) {
  std::string message = "test did not panic as expected";
  if (!record.source_path.empty()) {
    message += " at ";
    message += record.source_path;
    message += ':' + std::to_string(record.start_line) + ':' + std::to_string(record.start_col);
  }
  return message;
}

CaseOutcome classify(const suite::CaseRecord& record, const EntryEnd& end, std::optional<Duration> duration,
                     const std::optional<TimeOptions>& time_options) {
  using Kind = CaseOutcome::Kind;
  CaseOutcome outcome;
  switch (record.should_fail.kind) {
    case suite::ShouldFail::Kind::no:
      outcome.kind = end.failed ? Kind::failed : Kind::passed;
      break;
    case suite::ShouldFail::Kind::yes:
      if (!end.failed) outcome = {Kind::failed_with_message, did_not_fail_message(record)};
      break;
    case suite::ShouldFail::Kind::yes_with_message:
      if (!end.failed) {
        outcome = {Kind::failed_with_message, did_not_fail_message(record)};
      } else if (end.message.find(record.should_fail.expected) == std::string::npos) {
        outcome = {Kind::failed_with_message,
                   "panic did not contain expected string\n      panic message: " + text::debug_form(end.message) +
                       "\n expected substring: " + text::debug_form(record.should_fail.expected)};
      }
      break;
  }
  if (outcome.kind == Kind::passed && time_options && time_options->enforce && duration &&
      *duration >= time_options->for_kind(record.case_kind).critical) {
    outcome.kind = Kind::time_limit_exceeded;
  }
  return outcome;
}

// The one queue through which every worker hands its finished case to the main loop.
class CompletionQueue {
 public:
  void push(CompletedCase done) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(done));
    }
    ready_.notify_one();
  }

  CompletedCase pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty(); });
    return take(lock);
  }

  // Waits until `deadline` at most; returns at once, with whatever is there, once it has passed.
  std::optional<CompletedCase> pop_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [&] { return !items_.empty(); })) return std::nullopt;
    return take(lock);
  }

 private:
  CompletedCase take(std::unique_lock<std::mutex>&) {
    CompletedCase done = std::move(items_.front());
    items_.pop_front();
    return done;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CompletedCase> items_;
};

// Everything a case's thread needs, owned by the thread: a case abandoned by fail-fast may
// outlive the run loop.
struct CaseJob {
  std::size_t id = 0;
  suite::CaseRecord record;
  bool capture = true;
  std::optional<TimeOptions> time_options;
  std::shared_ptr<CompletionQueue> queue;
};

void run_case(const CaseJob& job, bool own_thread) {
  // The failure report shows the full name; the OS thread gets its first 15 bytes.
  if (own_thread) suite::set_current_thread_name(job.record.name);
  suite::CaptureBuffer buffer;
  if (job.capture) suite::set_capture_sink(&buffer);
  const Clock::time_point start = Clock::now();
  const EntryEnd end = call_guarded(job.record);
  std::optional<Duration> duration;
  if (job.time_options) duration = std::chrono::duration_cast<Duration>(Clock::now() - start);
  if (job.capture) suite::set_capture_sink(nullptr);

  CompletedCase done;
  done.id = job.id;
  done.record = job.record;
  done.outcome = classify(job.record, end, duration, job.time_options);
  done.duration = duration;
  done.output = buffer.snapshot();
  // Sending is the thread's last act, so a worker cannot end abnormally after reporting
  // success; the main loop needs no "panicked after reporting success" check.
  job.queue->push(std::move(done));
}

struct PendingCase {
  std::size_t id = 0;
  suite::CaseRecord record;
};

void count_result(RunTally& tally, CompletedCase&& done) {
  using Kind = CaseOutcome::Kind;
  switch (done.outcome.kind) {
    case Kind::passed:
      ++tally.passed;
      tally.not_failures.push_back({done.record, std::move(done.output)});
      break;
    case Kind::ignored:
      ++tally.ignored;
      tally.ignores.push_back({done.record, std::move(done.output)});
      break;
    case Kind::failed:
      ++tally.failed;
      tally.failures.push_back({done.record, std::move(done.output)});
      break;
    case Kind::failed_with_message:
      ++tally.failed;
      done.output += "note: " + done.outcome.message;
      tally.failures.push_back({done.record, std::move(done.output)});
      break;
    case Kind::time_limit_exceeded:
      ++tally.failed;
      tally.time_failures.push_back({done.record, std::move(done.output)});
      break;
  }
}

// Why a run loop stopped before its end.
using LoopStop = std::variant<std::error_code, FatalError>;

class RunLoop {
 public:
  RunLoop(const RunSettings& settings, ReportWriter& writer, LogFile* log, RunTally& tally)
      : settings_(settings), writer_(writer), log_(log), tally_(tally) {}

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Threads of cases abandoned by fail-fast or an output error run on by themselves; they
  // own everything they touch.
  ~RunLoop() {
    for (auto& [id, thread] : running_) {
      if (thread.joinable()) thread.detach();
    }
  }

  std::optional<LoopStop> run_serial(const std::vector<PendingCase>& cases) {
    for (const PendingCase& pending : cases) {
      if (auto ec = writer_.write_case_start(pending.record)) return LoopStop(ec);
      if (auto fatal = start(pending)) return LoopStop(std::move(*fatal));
      CompletedCase done = queue_->pop();
      receive(done);
      const bool failed = done.outcome.counts_as_failed();
      if (auto ec = report(std::move(done))) return LoopStop(ec);
      if (failed && settings_.fail_fast) break;
    }
    return std::nullopt;
  }

  std::optional<LoopStop> run_parallel(const std::vector<PendingCase>& cases, std::size_t workers,
                                       std::chrono::milliseconds timeout_warning) {
    // Cases in the order they started, each with the instant it is to be warned about.
    std::deque<std::pair<std::size_t, Clock::time_point>> deadlines;
    std::size_t next = 0;
    while (next < cases.size() || !running_.empty()) {
      while (running_.size() < workers && next < cases.size()) {
        const PendingCase& pending = cases[next++];
        const Clock::time_point deadline = Clock::now() + timeout_warning;
        if (auto ec = writer_.write_case_start(pending.record)) return LoopStop(ec);
        if (auto fatal = start(pending)) return LoopStop(std::move(*fatal));
        deadlines.emplace_back(pending.id, deadline);
      }

      std::optional<CompletedCase> done;
      if (deadlines.empty()) {
        done = queue_->pop();
      } else {
        done = queue_->pop_until(deadlines.front().second);
      }

      // A result that arrives after its deadline follows its warning.
      const Clock::time_point now = Clock::now();
      while (!deadlines.empty() && deadlines.front().second <= now) {
        const auto it = running_.find(deadlines.front().first);
        deadlines.pop_front();
        if (it == running_.end()) continue;
        const suite::CaseRecord& record = records_.at(it->first);
        if (auto ec = writer_.write_timeout(record)) return LoopStop(ec);
      }

      if (!done) continue;
      receive(*done);
      const bool failed = done->outcome.counts_as_failed();
      if (auto ec = report(std::move(*done))) return LoopStop(ec);
      if (failed && settings_.fail_fast) break;
    }
    return std::nullopt;
  }

 private:
  // Starts one case: ignored at once, or on a thread of its own, or, when the system has
  // no thread to spare, on this thread. The case is in the running set afterwards.
  std::optional<FatalError> start(const PendingCase& pending) {
    std::thread& slot = running_[pending.id];
    records_[pending.id] = pending.record;
    if (!settings_.run_tests || pending.record.ignore) {
      CompletedCase done;
      done.id = pending.id;
      done.record = pending.record;
      done.outcome.kind = CaseOutcome::Kind::ignored;
      queue_->push(std::move(done));
      return std::nullopt;
    }
    CaseJob job{pending.id, pending.record, !settings_.no_capture, settings_.time_options, queue_};
    try {
      slot = std::thread([job]() { run_case(job, true); });
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::resource_unavailable_try_again) {
        run_case(job, false);
        return std::nullopt;
      }
      return FatalError{"failed to spawn thread to run test: " +
                            suite::plain_form(suite::IoError::from_errno(error.code().value())),
                        std::source_location::current()};
    }
    return std::nullopt;
  }

  void receive(const CompletedCase& done) {
    const auto it = running_.find(done.id);
    if (it == running_.end()) return;
    if (it->second.joinable()) it->second.join();
    running_.erase(it);
    records_.erase(done.id);
  }

  // The log line, the writer (seeing the tally as it was before), then the tally.
  std::error_code report(CompletedCase&& done) {
    if (log_ != nullptr) {
      if (auto ec = log_->write_result(done.record, done.outcome, done.duration)) return ec;
    }
    if (auto ec = writer_.write_result(done.record, done.outcome, done.duration, done.output, tally_)) return ec;
    count_result(tally_, std::move(done));
    return {};
  }

  const RunSettings& settings_;
  ReportWriter& writer_;
  LogFile* log_;
  RunTally& tally_;
  std::shared_ptr<CompletionQueue> queue_ = std::make_shared<CompletionQueue>();
  std::map<std::size_t, std::thread> running_;
  std::map<std::size_t, suite::CaseRecord> records_;
};

int list_cases(const RunSettings& settings, CaseTable table, Output& out) {
  std::unique_ptr<ReportWriter> writer;
  switch (settings.format) {
    case Format::terse:
      writer = make_terse_writer(out, {});
      break;
    case Format::json:
      writer = make_json_writer(out, {});
      break;
    case Format::pretty:
    case Format::junit:
      writer = make_pretty_writer(out, {});
      break;
  }
  std::optional<LogFile> log;
  if (settings.logfile) {
    auto created = LogFile::create(*settings.logfile);
    if (auto* ec = std::get_if<std::error_code>(&created)) return listing_output_error(*ec);
    log.emplace(std::move(std::get<LogFile>(created)));
  }
  if (auto ec = writer->write_discovery_start()) return listing_output_error(ec);
  const Selection selection = select_cases(table, settings);
  ListTally tally;
  for (const suite::CaseRecord& record : selection.cases) {
    ++tally.tests;
    if (record.ignore) ++tally.ignored;
    if (auto ec = writer->write_discovered(record, "test")) return listing_output_error(ec);
    if (log) {
      if (auto ec = log->write_listed(record, "test")) return listing_output_error(ec);
    }
  }
  if (auto ec = writer->write_discovery_finish(tally)) return listing_output_error(ec);
  return EXIT_OK;
}

int run_cases(const RunSettings& settings, CaseTable table, Output& out, const EnvLookup& env,
              std::chrono::milliseconds timeout_warning) {
  const auto workers_or_error = worker_count(settings, env);
  if (const auto* message = std::get_if<std::string>(&workers_or_error)) {
    return fail_on_main_thread(*message, std::source_location::current());
  }
  const std::size_t workers = std::get<std::size_t>(workers_or_error);

  WriterOptions options;
  switch (settings.color) {
    case ColorChoice::always:
      options.color = true;
      break;
    case ColorChoice::never:
      options.color = false;
      break;
    case ColorChoice::automatic:
      options.color = !settings.no_capture && out.is_terminal();
      break;
  }
  options.parallel = workers > 1;
  options.time_options = settings.time_options;
  options.show_output = settings.show_output;
  const std::unique_ptr<ReportWriter> writer = make_writer(settings.format, out, options);

  std::optional<LogFile> log;
  if (settings.logfile) {
    auto created = LogFile::create(*settings.logfile);
    if (auto* ec = std::get_if<std::error_code>(&created)) return run_output_error(*ec);
    log.emplace(std::move(std::get<LogFile>(created)));
  }

  const Clock::time_point start = Clock::now();
  Selection selection = select_cases(table, settings);
  RunTally tally;
  tally.filtered_out = selection.filtered_out;
  tally.show_output = settings.show_output;

  const auto seed = shuffle_seed(settings);
  if (!seed) return fail_on_main_thread("Failed to get system time", std::source_location::current());
  if (auto ec = writer->write_run_start(selection.cases.size(), *seed)) return run_output_error(ec);
  tally.total = selection.cases.size();

  std::vector<PendingCase> cases;
  cases.reserve(selection.cases.size());
  for (std::size_t id = 0; id < selection.cases.size(); ++id) cases.push_back({id, selection.cases[id]});
  if (*seed) {
    std::vector<std::string_view> names;
    names.reserve(cases.size());
    for (const PendingCase& pending : cases) names.push_back(pending.record.name);
    std::vector<PendingCase> shuffled;
    shuffled.reserve(cases.size());
    for (std::size_t position : shuffled_order(names, **seed)) shuffled.push_back(cases[position]);
    cases = std::move(shuffled);
  }

  std::optional<LoopStop> stop;
  {
    RunLoop loop(settings, *writer, log ? &*log : nullptr, tally);
    stop = workers > 1 ? loop.run_parallel(cases, workers, timeout_warning) : loop.run_serial(cases);
  }
  if (stop) {
    if (const auto* ec = std::get_if<std::error_code>(&*stop)) return run_output_error(*ec);
    const FatalError& fatal = std::get<FatalError>(*stop);
    return fail_on_main_thread(fatal.message, fatal.where);
  }

  tally.duration = std::chrono::duration_cast<Duration>(Clock::now() - start);
  if (auto ec = writer->write_run_finish(tally)) return run_output_error(ec);
  return tally.failed == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int run_with(std::span<const std::string> args, CaseTable table, const RunEnvironment& environment) {
  FdOutput standard_output(1);
  Output& out = environment.out != nullptr ? *environment.out : standard_output;
  const EnvLookup env = environment.env ? environment.env : process_env_lookup();

  ParseOutcome parsed = parse_settings(args, env);
  if (const auto* help = std::get_if<HelpRequested>(&parsed)) {
    (void)out.write(help->text);
    return EXIT_OK;
  }
  if (const auto* error = std::get_if<CliError>(&parsed)) {
    write_stderr("error: " + error->message + "\n");
    return EXIT_FAILED;
  }
  if (const auto* fatal = std::get_if<FatalError>(&parsed)) return fail_on_main_thread(fatal->message, fatal->where);

  const RunSettings& settings = std::get<RunSettings>(parsed);
  // A failure here shows again at the first report write, which ends the run properly.
  if (settings.logfile) (void)out.write("warning: `--logfile` is deprecated");
  if (settings.list) return list_cases(settings, table, out);
  return run_cases(settings, table, out, env, environment.timeout_warning);
}

int run_main(int argc, char** argv, CaseTable table) {
  // Output errors must arrive as values so the run can end with its error line and 101;
  // children get the default disposition back from the spawner.
  std::signal(SIGPIPE, SIG_IGN);
  suite::handle_interruptions();
  suite::mark_main_thread();
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::string arg(argv[i]);
    if (!text::is_valid_utf8(arg)) {
      return fail_on_main_thread("called `Result::unwrap()` on an `Err` value: " + text::debug_form(arg),
                                 std::source_location::current());
    }
    args.push_back(std::move(arg));
  }
  const int status = run_with(args, table, RunEnvironment{});
  // Cases abandoned by fail-fast, an output error or a failure on this thread may still have
  // a vrin running and a Sandbox on disk; their threads die with the process.
  suite::end_live_work();
  return status;
}

}  // namespace runner
