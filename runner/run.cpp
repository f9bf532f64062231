// The runner entry: arguments, settings, then help, a command-line error, a listing or a
// run; and the one place every early end of the process passes through.
#include "runner/run.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "io/host.hpp"
#include "io/os.hpp"
#include "io/program_image.hpp"
#include "io/spool.hpp"
#include "runner/log_file.hpp"
#include "runner/notice_sink.hpp"
#include "runner/report_writer.hpp"
#include "runner/run_loop.hpp"
#include "runner/selection.hpp"
#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "suite/invocation.hpp"
#include "suite/sweep.hpp"
#include "proc/case_runner.hpp"
#include "proc/interrupt.hpp"
#include "proc/os_error.hpp"
#include "proc/teardown.hpp"
#include "proc/thread.hpp"
#include "suite/restore.hpp"
#include "text/debug_form.hpp"
#include "text/utf8.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 101;

constexpr std::string_view KEEP_SANDBOX_HINT =
    "run with `VCL_KEEP_SANDBOX=failed` environment variable to keep the sandboxes of failed cases and rerun vrin in "
    "them";

void write_stderr(std::string_view text) {
  FdOutput err(2);
  // Nothing is left to tell the user if standard error itself is gone.
  (void)err.write(text);
}

// Writing the report (or the log) failed; `listing` tells which activity it interrupted.
struct OutputError {
  std::error_code error;
  bool listing = false;
};

// Every way the process ends before its normal end: a failure that stopped the run under
// fail-fast (its report already finished), an output error, or a failure raised by the
// runner itself on the main thread.
using EarlyEnd = std::variant<StoppedAtFailure, OutputError, FatalError>;

// The one exit for every early end: what the user is told, and the status. Cases abandoned
// in flight may still be running on their threads when this is called.
int end_early(const EarlyEnd& why) {
  if (const auto* output = std::get_if<OutputError>(&why)) {
    const proc::IoError error = proc::IoError::from_error_code(output->error);
    if (output->listing) {
      write_stderr("error: io error when listing tests: " + proc::debug_form(error) + "\n");
    } else {
      write_stderr("error: " + proc::plain_form(error) + "\n");
    }
  } else if (const auto* fatal = std::get_if<FatalError>(&why)) {
    suite::write_failure_report(fatal->message, fatal->where);
  }
  return EXIT_FAILED;
}

// The one choice of writer. A listing has no JUnit form and shows the pretty one instead.
std::unique_ptr<ReportWriter> choose_writer(Format format, bool listing, Output& out, const WriterOptions& options) {
  if (listing && format == Format::junit) format = Format::pretty;
  switch (format) {
    case Format::terse:
      return make_terse_writer(out, options);
    case Format::json:
      return make_json_writer(out, options);
    case Format::junit:
      return make_junit_writer(out, options);
    case Format::pretty:
      break;
  }
  return make_pretty_writer(out, options);
}

// The chosen writer and, with --logfile, the log behind a repeater: the one writer the
// loop or the listing talks to.
class Report {
 public:
  // The order decides what reaches the report before an error of the log ends the run: a
  // run logs each result before reporting it, a listing shows each case before logging it.
  static io::Result<Report> open(std::unique_ptr<ReportWriter> chosen, const RunSettings& settings) {
    Report report;
    report.chosen_ = std::move(chosen);
    if (!settings.logfile) return report;
    auto file = open_log_file(*settings.logfile);
    if (!file) return file.error();
    report.log_file_ = std::move(file).value();
    report.log_ = make_log_writer(*report.log_file_);
    std::vector<ReportWriter*> order = {report.log_.get(), report.chosen_.get()};
    if (settings.list) std::swap(order[0], order[1]);
    report.repeater_ = std::make_unique<ReportRepeater>(std::move(order));
    return report;
  }

  ReportWriter& writer() { return repeater_ ? *repeater_ : *chosen_; }

 private:
  std::unique_ptr<ReportWriter> chosen_;
  std::unique_ptr<Output> log_file_;
  std::unique_ptr<ReportWriter> log_;
  std::unique_ptr<ReportRepeater> repeater_;
};

// --test-threads, else the worker-count variable, else the processors available.
std::size_t worker_count(const RunSettings& settings, const EnvSettings& environment) {
  if (settings.test_threads) return *settings.test_threads;
  if (environment.test_threads) return *environment.test_threads;
  return io::available_processors();
}

// The given seed; else, when shuffling, the system clock in nanoseconds since 1970; else
// none. Fails when the clock stands before 1970.
io::Result<std::optional<std::uint64_t>, FatalError> shuffle_seed(const RunSettings& settings) {
  if (settings.shuffle_seed) return std::optional<std::uint64_t>(*settings.shuffle_seed);
  if (!settings.shuffle) return std::optional<std::uint64_t>();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return FatalError{"Failed to get system time", std::source_location::current()};
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(nanos));
}

// The selected cases in the order they start: the table's, or the one the seed gives.
std::vector<suite::CaseRecord> starting_order(std::vector<suite::CaseRecord> cases,
                                              std::optional<std::uint64_t> seed) {
  if (!seed) return cases;
  std::vector<std::string_view> names;
  names.reserve(cases.size());
  for (const suite::CaseRecord& record : cases) names.push_back(record.name);
  std::vector<suite::CaseRecord> shuffled;
  shuffled.reserve(cases.size());
  for (std::size_t position : shuffled_order(names, *seed)) shuffled.push_back(cases[position]);
  return shuffled;
}

WriterOptions writer_options(const RunSettings& settings, std::size_t workers, const Output& out) {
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
  return options;
}

std::error_code write_listing(ReportWriter& writer, const Selection& selection) {
  if (auto ec = writer.write_discovery_start()) return ec;
  ListTally tally;
  for (const suite::CaseRecord& record : selection.cases) {
    ++tally.tests;
    if (record.ignore) ++tally.ignored;
    if (auto ec = writer.write_discovered(record, "test")) return ec;
  }
  return writer.write_discovery_finish(tally);
}

// Without a log the listing is built whole and reaches `out` in one write. With a log,
// each line reaches `out` before the log hears of it, so that an error of either stops
// the other at the same line, and the log holds only what `out` took.
int list_cases(const RunSettings& settings, CaseTable table, Output& out) {
  StringOutput whole;
  Output& target = settings.logfile ? out : static_cast<Output&>(whole);
  auto report = Report::open(choose_writer(settings.format, true, target, {}), settings);
  if (!report) return end_early(OutputError{report.error(), true});
  if (auto ec = write_listing(report->writer(), select_cases(table, settings))) {
    return end_early(OutputError{ec, true});
  }
  // An empty listing makes no write at all, so a closed output does not fail it.
  if (!whole.text().empty()) {
    if (auto ec = out.write(whole.text())) return end_early(OutputError{ec, true});
  }
  return EXIT_OK;
}

// Says once, before the first case, that the vrin under test is the stand-in beside the
// suite, when the lookup takes it and a case is to run at all.
void note_stand_in(const RunSettings& settings, std::span<const suite::CaseRecord> cases, NoticeSink& notices) {
  const bool any_runs =
      settings.run_tests && std::any_of(cases.begin(), cases.end(), [](const auto& record) { return !record.ignore; });
  if (!any_runs) return;
  const std::optional<std::filesystem::path> stand_in = suite::stand_in_taken();
  if (!stand_in) return;
  notices.note("VCL_BIN_EXE_vrin is unset: testing the stand-in vrin beside the suite, " + io::path_text(*stand_in) +
               "; set VCL_BIN_EXE_vrin to the path of another vrin to test it");
}

int run_cases(const RunSettings& settings, CaseTable table, Output& out, const EnvLookup& env,
              const RunEnvironment& environment) {
  // What the entry read (the backtrace style), then the run's own variables over it.
  EnvSettings environment_settings;
  static_cast<suite::Config&>(environment_settings) = suite::config();
  if (auto fatal = read_environment(EnvPhase::run, env, settings, environment_settings)) return end_early(*fatal);
  for (const EnvSpec& spec : environment_table) environment_settings.read_variables.emplace_back(spec.name);
  const std::size_t workers = worker_count(settings, environment_settings);
  const suite::Config& config = environment_settings;
  const suite::ConfigScope main_config(config);
  NoticeSink notices(environment.notices);
  const NoticeSinkScope raised_outside_cases(notices);
  auto report = Report::open(choose_writer(settings.format, false, out, writer_options(settings, workers, out)),
                             settings);
  if (!report) return end_early(OutputError{report.error()});
  ReportWriter& writer = report->writer();

  const Clock::time_point start = Clock::now();
  Selection selection = select_cases(table, settings);
  RunTally tally;
  tally.filtered_out = selection.filtered_out;

  const auto seed = shuffle_seed(settings);
  if (!seed) return end_early(seed.error());
  if (auto ec = writer.write_run_start(selection.cases.size(), *seed)) return end_early(OutputError{ec});
  tally.total = selection.cases.size();

  const std::vector<suite::CaseRecord> cases = starting_order(std::move(selection.cases), *seed);
  if (environment.prepare_run != nullptr) environment.prepare_run();
  note_stand_in(settings, cases, notices);
  LoopOptions options;
  options.workers = workers;
  options.fail_fast = settings.fail_fast;
  options.run_tests = settings.run_tests;
  options.execution = {!settings.no_capture, settings.time_options, config};
  options.timeout_warning = environment.timeout_warning;
  options.notices = &notices;
  const LoopEnd end = run_loop(cases, options, writer, tally);
  if (const auto* ec = std::get_if<std::error_code>(&end)) return end_early(OutputError{*ec});
  if (const auto* fatal = std::get_if<FatalError>(&end)) return end_early(*fatal);

  tally.duration = std::chrono::duration_cast<Duration>(Clock::now() - start);
  // An interrupted run reports the cases that had begun: its counts are theirs.
  if (std::holds_alternative<Interrupted>(end)) tally.total = tally.passed + tally.failed + tally.ignored;
  if (auto ec = writer.write_run_finish(tally)) return end_early(OutputError{ec});
  // The sandboxes of the failed cases are gone by now; the next run can keep them.
  // (An interrupted case's sandbox is never kept: the hint is for cases that failed.)
  if (environment_settings.keep == suite::KeepSandboxes::none && !tally.failures.empty() &&
      !std::holds_alternative<Interrupted>(end)) {
    notices.note(KEEP_SANDBOX_HINT);
  }
  if (std::holds_alternative<StoppedAtFailure>(end)) return end_early(StoppedAtFailure{});
  // The entry ends the process by the signal, now that the report is whole.
  if (std::holds_alternative<Interrupted>(end)) return EXIT_FAILED;
  return tally.failed == 0 ? EXIT_OK : EXIT_FAILED;
}

// What a run needs of the process from before its first case to its end: the interruption
// handling, the reaping of what vrin leaves behind, the spool directory. The help, a
// command-line error and a listing need none of it and start no thread. Defined below.
void prepare_process_for_run();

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
  if (const auto* fatal = std::get_if<FatalError>(&parsed)) return end_early(*fatal);

  const RunSettings& settings = std::get<RunSettings>(parsed);
  // A failure here shows again at the first report write, which ends the run properly.
  if (settings.logfile) (void)out.write("warning: `--logfile` is deprecated");
  if (settings.list) return list_cases(settings, table, out);
  return run_cases(settings, table, out, env, environment);
}

namespace {

// run_main from here on, on whichever thread runs the suite.
int run_main_here(int argc, char** argv, CaseTable table) {
  // Only what every path needs is done here; the rest waits for a run (run_with calls
  // prepare_process_for_run once the run's report has begun).
  //
  // Output errors must arrive as values, so that a listing or a run can end with its error
  // line and 101 (the help ends with 0 whatever its write gave); so must a write past a
  // file-size limit (EFBIG): a spool then keeps its bytes in memory, a fixture write fails
  // its case. Children get the default dispositions back from the spawner. An ignored
  // SIGCHLD would have every vrin reaped before its exit status is read.
  io::ignore_broken_pipes();
  io::ignore_file_size_signal();
  io::keep_exit_statuses();
  io::prepare_standard_streams();
  // Failure reports raised on this thread name it "main"; every report of the process shows
  // the backtrace style read here, before anything can fail.
  suite::mark_main_thread();
  EnvSettings process_settings;
  static_cast<void>(read_environment(EnvPhase::process, process_env_lookup(), RunSettings(), process_settings));
  const suite::ConfigScope process_config(process_settings);
  const std::vector<std::string> args = io::arguments(argc, argv);
  for (const std::string& arg : args) {
    if (!text::is_valid_utf8(arg)) {
      return end_early(FatalError{"called `Result::unwrap()` on an `Err` value: " + text::debug_form(arg),
                                  std::source_location::current()});
    }
  }
  // What is raised outside a run's scope: the clean-up below, an interruption's at any time.
  NoticeSink notices;
  const NoticeSinkScope raised_outside_runs(notices);
  RunEnvironment environment;
  environment.prepare_run = prepare_process_for_run;
  const int status = run_with(args, table, environment);
  // After an interruption the clean-up is done and the report finished: the process ends by
  // the signal, as it would have without the report.
  if (const int signal = pending_interruption()) proc::end_by_signal(signal);
  // Cases abandoned by fail-fast, an output error or a failure on this thread may still have
  // a vrin running and a Sandbox on disk; their threads die with the process. Without a run
  // there is nothing to end, and this makes no system call.
  proc::end_live_work();
  return status;
}

// The stack of the runner's own thread, when the main thread's may be smaller: the reports
// and a failure raised on that thread, and a case, which runs there when no thread of its
// own can start (where creating threads fails with EAGAIN). The deepest use measured
// (tools/stack_use.sh) is that of the main thread where no thread can start: 44 KiB, a
// case that fails on vrin's output nested 100000 deep (64 KiB under AddressSanitizer, a
// case failing with a full backtrace); the margin is as for the case threads
// (runner/run_loop.cpp).
constexpr std::size_t RUNNER_STACK = 512 * 1024;

// The main thread's stack grows up to RLIMIT_STACK, which the arguments and the
// environment share: below RUNNER_STACK, or near it, a deep path may not fit (`ulimit -s 32`
// leaves it 32 KiB).
std::optional<std::size_t> small_stack_limit() {
  const std::optional<std::size_t> limit = io::stack_limit();
  if (!limit || *limit >= RUNNER_STACK) return std::nullopt;
  return limit;
}

// run_main_here on a thread with RUNNER_STACK. The main thread blocks every signal until the
// process ends, so that a signal sent to the process reaches the runner's thread (which
// starts with the mask the process was given) or the threads it starts, as it would reach
// the main thread otherwise. When no thread can start, no path can be sure of its stack:
// the process ends with status 101 and says why, rather than by SIGSEGV.
int run_on_own_stack(int argc, char** argv, CaseTable table, std::size_t stack_limit) {
  // A process forks from its only thread: the runner's thread would leave the case runner
  // without the main thread that ends it. Here that costs the help and a listing a fork too.
  proc::split_off_case_runner();
  const io::SignalMask given = io::block_all_signals();
  int status = EXIT_FAILED;
  io::Result<proc::Thread> runner = proc::Thread::start(RUNNER_STACK, [&] {
    io::restore_signals(given);
    status = run_main_here(argc, argv, table);
  });
  if (!runner) {
    io::restore_signals(given);
    write_stderr("error: the stack size limit (" + std::to_string(stack_limit / 1024) +
                 " KiB) is too small for the suite's main thread, and no thread with a larger stack can start: " +
                 proc::plain_form(proc::IoError::from_error_code(runner.error())) + "\n");
    return EXIT_FAILED;
  }
  runner->join();
  return status;
}

}  // namespace

int run_main(int argc, char** argv, CaseTable table) {
  // rerun.sh's call, which is no run: not in the help, never mixed with other arguments.
  if (argc >= 2 && std::string_view(argv[1]) == "--restore-sandbox") return suite::restore_sandbox_main(argc, argv);
  // Most paths are over in a few milliseconds, and faulting the code in piece by piece is a
  // large part of that.
  io::map_program_image();
  io::note_start_argument(argc > 0 ? argv[0] : nullptr);
  if (const std::optional<std::size_t> limit = small_stack_limit()) return run_on_own_stack(argc, argv, table, *limit);
  return run_main_here(argc, argv, table);
}

namespace {

void prepare_process_for_run() {
  // Blocks of a MiB and more are mapped on their own and go back to the system when freed.
  io::tune_allocator();
  // The cases run in a child, which alone adopts what the runs of vrin leave behind; this
  // process waits for it with what it inherited.
  proc::split_off_case_runner();
  // First, while this is the only thread: the others inherit the blocked signals. Without
  // the thread the run goes on, and the signals keep their dispositions.
  static_cast<void>(proc::handle_interruptions(interrupt_run));
  // What a run of vrin leaves running, detached or not, comes back to the suite to be ended.
  proc::adopt_orphans();
  // Before the first case: what killed runs of this user left in the temporary directory.
  suite::sweep_dead_sandboxes();
  // Read before any case changes the environment.
  static_cast<void>(io::Spool::default_directory());
}

}  // namespace

}  // namespace runner
