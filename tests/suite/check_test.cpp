/*
 * Pins down the exact text of failed checks and the place their reports go. A check is run through
 * `failure_of`, which hands back whether it failed, its message and its report, and these are
 * compared with literal text. A report also holds a thread id and a source position, so it is
 * matched by a regular expression built around a position known beforehand. The note and the
 * backtrace switch are state of the whole process, so tests that depend on them start a child
 * process and read its two output streams. Thread names and capture sinks belong to one thread, so
 * those tests set them on threads of their own and join before reading the results.
 */
#include "suite/check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <regex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "io/os.hpp"
#include "suite/capture.hpp"
#include "suite/invocation.hpp"
#include "proc/os_error.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "text/json.hpp"

namespace {

using test_support::failure_of;

// One failing check and the whole message it must give. The check is a plain function pointer, so
// a row's lambda can capture nothing and must build its values inside its body; this is also what
// lets the table be constexpr.
struct MessageRow {
  const char* name;
  void (*check)();
  std::string_view expected;
};

// Two rows are easy to misread. In the decoding row the bytes e2 82 and ac would form one
// three-byte character if joined, but each value is decoded alone, so each part becomes its own
// U+FFFD (ef bf bd). In the row for equality with a message, the inserted text ends in a line end
// and the form adds another before `left`, hence the empty line; a message that renders empty
// drops the `: ` as well.
constexpr MessageRow MESSAGE_ROWS[] = {
    {.name = "plain assertion",
     .check = [] { suite::assert_true(false, "output.status.success()"); },
     .expected = "assertion failed: output.status.success()"},
    {.name = "formatted failure keeps an empty insertion",
     .check = [] { suite::ensure(false, "non-semver arg must exit 1; stderr={}", std::string()); },
     .expected = "non-semver arg must exit 1; stderr="},
    {.name = "formatted failure inserts texts verbatim",
     .check = [] { suite::ensure(false, "exit non-zero: {} stdout={}", "ExitStatus(ExitStatus(3))", "a\"b\nc"); },
     .expected = "exit non-zero: ExitStatus(ExitStatus(3)) stdout=a\"b\nc"},
    {.name = "formatted failure inserts integers in decimal",
     .check = [] { suite::fail("exit {} of {}", -2, std::uint64_t{18446744073709551615u}); },
     .expected = "exit -2 of 18446744073709551615"},
    {.name = "each value is shown decoded on its own",
     .check = [] { suite::ensure(false, "{}{} and {}", "a\xe2\x82", "\xac b", "\xff"); },
     .expected = "a\xef\xbf\xbd\xef\xbf\xbd b and \xef\xbf\xbd"},
    {.name = "equality of texts quotes and escapes both sides",
     .check = [] { suite::assert_eq(std::string("say \"hi\"\nthen\tgo\\"), std::string("it's")); },
     .expected = "assertion `left == right` failed\n  left: \"say \\\"hi\\\"\\nthen\\tgo\\\\\"\n right: \"it's\""},
    {.name = "equality of integers",
     .check = [] { suite::assert_eq(2, 1); },
     .expected = "assertion `left == right` failed\n  left: 2\n right: 1"},
    {.name = "equality of JSON values",
     .check = [] { suite::assert_eq(text::json::Value(), text::json::Value("block")); },
     .expected = "assertion `left == right` failed\n  left: Null\n right: String(\"block\")"},
    {.name = "equality with message",
     .check = [] { suite::assert_eq_msg(2, 1, "non-semver arg must exit 1; stderr={}", "usage:\nvrin x\n"); },
     .expected = "assertion `left == right` failed: non-semver arg must exit 1; stderr=usage:\nvrin x\n\n  left: 2\n "
                 "right: 1"},
    {.name = "equality with a message that renders empty",
     .check = [] { suite::assert_eq_msg(2, 1, "{}", ""); },
     .expected = "assertion `left == right` failed\n  left: 2\n right: 1"},
    {.name = "success check without message",
     .check = [] { suite::unwrap(proc::IoResult<int>(proc::IoError::from_errno(ENOENT))); },
     .expected = "called `Result::unwrap()` on an `Err` value: Os { code: 2, kind: NotFound, message: \"No such file "
                 "or "
                 "directory\" }"},
    {.name = "success check with message",
     .check =
         [] { suite::expect(proc::IoResult<int>(proc::IoError::from_errno(EACCES)), "vrin hook-idle subprocess"); },
     .expected = "vrin hook-idle subprocess: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }"},
    {.name = "presence check without message",
     .check = [] { suite::unwrap(std::optional<int>()); },
     .expected = "called `Option::unwrap()` on a `None` value"},
    {.name = "presence check with message",
     .check = [] { suite::expect(std::optional<int>(), "sentinel must exist"); },
     .expected = "sentinel must exist"},
};

TEST(CheckTest, EachKindOfCheckHasItsExactMessage) {
  for (const MessageRow& row : MESSAGE_ROWS) {
    SCOPED_TRACE(row.name);
    const test_support::Failure failure = failure_of(row.check);
    // A check that did not fail ends the test here, leaving later rows unrun, because its message
    // would mean nothing. A wrong message is only recorded, so the other rows still run.
    ASSERT_TRUE(failure.failed);
    EXPECT_EQ(failure.message, row.expected);
  }
}

// The passing side of the checks: no failure, an empty report, and the wrapped value handed
// through by `unwrap` and `expect`, whether it came from a result or an optional.
TEST(CheckTest, ChecksThatHoldDoNothingAndYieldTheValue) {
  const test_support::Failure failure = failure_of([] {
    suite::assert_true(true, "x");
    suite::ensure(true, "x");
    suite::assert_eq(std::string("a"), std::string("a"));
    suite::assert_eq_msg(1, 1, "x");
    EXPECT_EQ(suite::unwrap(proc::IoResult<int>(7)), 7);
    EXPECT_EQ(suite::expect(std::optional<std::string>("v"), "x"), "v");
  });
  EXPECT_FALSE(failure.failed);
  EXPECT_EQ(failure.report, "");
}

// Covers the texts that failure messages embed for errors and exit statuses. Paths are quoted with
// backslashes and quotes escaped: C:\x\"vrin" has each backslash doubled and each quote given a
// backslash, so its middle `\"` comes out as `\\\"`.
TEST(CheckTest, ValuesHaveTheirDiagnosticForms) {
  struct Row {
    const char* name;
    std::string actual;
    std::string_view expected;
  };
  // The rows hold strings computed by calls while the table is built, so it is const rather than
  // constexpr, and every value is formed before the first comparison.
  const Row rows[] = {
      {.name = "os error",
       .actual = proc::debug_form(proc::IoError::from_errno(ENOENT)),
       .expected = "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {.name = "custom error",
       .actual = proc::debug_form(proc::IoError::custom(proc::ErrorKind::AlreadyExists, "too many")),
       .expected = "Custom { kind: AlreadyExists, error: \"too many\" }"},
      {.name = "error with a path",
       .actual = proc::debug_form(proc::IoError::from_errno(EEXIST, "/tmp/a\"b")),
       .expected = "PathError { path: \"/tmp/a\\\"b\", err: Os { code: 17, kind: AlreadyExists, message: \"File "
                   "exists\" } }"},
      {.name = "plain os error",
       .actual = proc::plain_form(proc::IoError::from_errno(EINVAL)),
       .expected = "Invalid argument (os error 22)"},
      {.name = "plain custom error",
       .actual = proc::plain_form(proc::IoError::custom(proc::ErrorKind::Other, "gone")),
       .expected = "gone"},
      {.name = "plain error with a path",
       .actual = proc::plain_form(proc::IoError::from_errno(ENOENT, "/x")),
       .expected = "No such file or directory (os error 2) at path \"/x\""},
      {.name = "exit code",
       .actual = suite::debug_form(suite::ExitStatus{true, 1, 0}),
       .expected = "ExitStatus(ExitStatus(1))"},
      {.name = "large exit code",
       .actual = suite::debug_form(suite::ExitStatus{true, 255, 0}),
       .expected = "ExitStatus(ExitStatus(255))"},
      {.name = "killed by a signal",
       .actual = suite::debug_form(suite::ExitStatus{false, 0, 9}),
       .expected = "ExitStatus(Signal(9))"},
      {.name = "lookup error",
       .actual = suite::debug_form(suite::LookupError{suite::NotFoundError{"C:\\x\\\"vrin\""}}),
       .expected = "LookupError { cause: Some(NotFoundError { path: \"C:\\\\x\\\\\\\"vrin\\\"\" }) }"},
      {.name = "lookup error without cause",
       .actual = suite::debug_form(suite::LookupError{}),
       .expected = "LookupError { cause: None }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected);
  }
}

// ---- The failure report ----------------------------------------------------------------

// Everything of a report before the optional note or backtrace, for a check at `where`.
std::regex report_head(std::string_view thread, const std::source_location& where, std::string_view message) {
  // Thread name and message go into the pattern unescaped, so callers must pass text without
  // characters special to a regular expression, or mean them as a pattern. Group 1 captures the
  // thread id. Dots in the file name are escaped, and line and column must match `where` exactly.
  return std::regex("\nthread '" + std::string(thread) + "' \\((\\d+)\\) panicked at tests/suite/check_test\\.cpp:" +
                    std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
                    std::string(message) + "\n");
}

TEST(FailureReportTest, NamesThreadIdAndPositionOfTheCheck) {
  std::string report;
  std::uint64_t reported_tid = 0;
  // Taken outside the worker and passed in with `Located`, so the report has to show this position
  // and not that of the `ensure` call below.
  const std::source_location where = std::source_location::current();
  std::thread worker([&] {
    suite::set_current_thread_name("single_step_mismatch_emits_block");
    // The system's id of the thread: the kernel's on Linux (gettid), the system's own
    // elsewhere.
    reported_tid = io::thread_id();
    // The check has to run on the worker itself, since the report names the thread that failed.
    // The report is read only after the join.
    report = failure_of([&] { suite::ensure(false, suite::Located("expected {} got {}", where), "a", "b"); }).report;
  });
  worker.join();
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(report, match, report_head("single_step_mismatch_emits_block", where, "expected a got b")))
      << report;
  // The search may match anywhere, so position 0 is what proves that nothing comes before the
  // report's leading line end.
  EXPECT_EQ(match.position(0), 0);
  EXPECT_EQ(match[1].str(), std::to_string(reported_tid));
  // Whatever follows is the once-per-process note or nothing.
  const std::string rest = match.suffix();
  EXPECT_TRUE(rest.empty() || rest == "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n")
      << rest;
}

// The message is 11 + 700 + 10 = 721 characters over three lines, so a cut or a lost line end
// would break the match. The worker sets no name, which gives the default `<unnamed>`.
TEST(FailureReportTest, LongMessagesArriveWholeAndThreadNamesDefault) {
  const std::string message = "first line\n" + std::string(700, 'x') + "\nlast line";
  std::string report;
  const std::source_location where = std::source_location::current();
  std::thread worker([&] { report = failure_of([&] { suite::fail(suite::Located(message, where)); }).report; });
  worker.join();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(report, match, report_head("<unnamed>", where, message)));
  EXPECT_EQ(match.position(0), 0);
}

// The main mark is tried on a second new thread: it names the calling thread, whichever that is,
// and the thread running the tests keeps its own name.
TEST(FailureReportTest, ThreadNamesAreShownPerThread) {
  std::string_view seen_on_worker;
  std::thread worker([&] {
    suite::set_current_thread_name("case_a");
    seen_on_worker = suite::current_thread_name();
  });
  worker.join();
  EXPECT_EQ(seen_on_worker, "case_a");
  std::string_view seen_on_main;
  std::thread main_like([&] {
    suite::mark_main_thread();
    seen_on_main = suite::current_thread_name();
  });
  main_like.join();
  EXPECT_EQ(seen_on_main, "main");
}

// A fresh process per row: the note and the backtrace switch are once-per-process state.
// VCL_BACKTRACE is the child's as given, absent when `backtrace` is.
test_support::ChildRun run_report_child(std::string_view mode, std::optional<std::string> backtrace) {
  test_support::ChildRun run = test_support::run_child(
      {.program = REPORT_CHILD_EXE, .args = {std::string(mode)}, .env = {{"VCL_BACKTRACE", std::move(backtrace)}}});
  // Not ASSERT: GoogleTest's fatal checks need a function returning void, and this one returns the
  // run. A failed start or a non-zero exit code is recorded, and the caller still gets what there
  // is.
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.code, 0) << run.err;
  return run;
}

// Serves both as plain text to search for and as part of a regular expression, so it must stay
// free of characters special to one.
constexpr std::string_view NOTE =
    "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n";
// Only used to look up the line. `child_position` spells the same path again with its dots
// escaped, so the two must change together.
constexpr std::string_view CHILD_SOURCE = "tests/suite/helpers/report_child.cpp";

// The position every report of the child shows: the line of its one check, found by the
// marker on that line, and any column.
std::string child_position() {
  // Looked up at run time, so edits that move the check within the child's source do not break
  // these tests. The marker text has to stay on the line of the check; a line of 0 fails the test.
  const std::uint32_t line = test_support::line_containing(CHILD_SOURCE, "the check every report names");
  EXPECT_NE(line, 0u);
  return "tests/suite/helpers/report_child\\.cpp:" + std::to_string(line) + ":\\d+:\n";
}

// The value `0` must act as an absent variable: no backtrace, and the note once. Both streams are
// compared with `regex_match`, which has to cover the whole text, so a second note or any stray
// output fails.
TEST(FailureReportTest, OnlyTheFirstReportOfAProcessCarriesTheNote) {
  struct Row {
    const char* name;
    std::optional<std::string> backtrace;
  };
  const Row rows[] = {
      {.name = "absent", .backtrace = std::nullopt},
      {.name = "zero", .backtrace = "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_support::ChildRun run = run_report_child("reports", row.backtrace);
    // The main thread has no capture sink: its report goes to standard error.
    EXPECT_TRUE(std::regex_match(run.err, std::regex("\nthread 'main' \\(\\d+\\) panicked at " + child_position() +
                                                     "first failure\n" + std::string(NOTE))))
        << run.err;
    // The worker's report went to its sink, which the child printed; no second note.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("\nthread 'worker_case' \\(\\d+\\) panicked at " +
                                                     child_position() + "second failure\n")))
        << run.out;
  }
}

// The note on standard error shows that the switch was off at the first report; the later output
// must then contain no backtrace.
TEST(FailureReportTest, BacktraceSwitchIsReadOnceAtTheFirstReport) {
  const test_support::ChildRun run = run_report_child("reports-switch", std::nullopt);
  EXPECT_NE(run.err.find(NOTE), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("stack backtrace:"), std::string::npos) << run.out;
}

// Each value here gives backtraces, and only `full` gives the long form. The note that suggests
// switching them on must then be missing from both streams.
TEST(FailureReportTest, BacktracesReplaceTheNoteWhenSwitchedOn) {
  struct Row {
    const char* value;
    bool full;
  };
  constexpr Row rows[] = {
      {.value = "", .full = false},
      {.value = "1", .full = false},
      {.value = "short", .full = false},
      {.value = "full", .full = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const test_support::ChildRun run = run_report_child("reports", std::string(row.value));
    // The same demands hold for the main thread's report on standard error and for the worker's
    // printed on standard output, so the pattern accepts either thread name and either failure
    // text.
    for (const std::string& output : {run.err, run.out}) {
      EXPECT_EQ(output.find("note: run with"), std::string::npos) << output;
      std::smatch head;
      ASSERT_TRUE(std::regex_search(output, head, std::regex("\nthread '(main|worker_case)' \\(\\d+\\) panicked at "
                                                             "" + child_position() +
                                                         "(first|second) failure\nstack backtrace:\n")))
          << output;
      EXPECT_EQ(head.position(0), 0);
      const std::string trace = head.suffix();
      // Holds for both forms: the function that made the check has to be in the trace by name.
      EXPECT_NE(trace.find("fail_here("), std::string::npos) << trace;
      if (row.full) {
        // Full frames carry an address before the name, and the reporting machinery is kept, as
        // the next check shows.
        EXPECT_TRUE(std::regex_search(trace, std::regex("^   0: 0x[0-9a-f]+ - "))) << trace;
        EXPECT_NE(trace.find("suite::detail::fail_filled("), std::string::npos) << trace;
      } else {
        // Short: the reporting machinery is left out, the check's caller comes first.
        EXPECT_TRUE(trace.starts_with("   0: fail_here(")) << trace;
        EXPECT_EQ(trace.find("suite::detail::fail_filled("), std::string::npos) << trace;
        EXPECT_TRUE(trace.ends_with(
            "note: Some details are omitted, run with `VCL_BACKTRACE=full` for a verbose backtrace.\n"))
            << trace;
      }
    }
  }
}

// The exit code is the other half of this test: `run_report_child` already demands 0, so the child
// has to get through its failing check with nowhere to write.
TEST(FailureReportTest, ClosedStandardStreamsLoseTheTextButNotTheFailure) {
  const test_support::ChildRun run = run_report_child("closed-streams", std::nullopt);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// Both threads print at once into different buffers. Each buffer must hold its own thread's lines
// only, standard output and standard error together in the order they were printed.
TEST(CaptureTest, EachThreadPrintsIntoItsOwnSink) {
  suite::CaptureBuffer first;
  suite::CaptureBuffer second;
  auto print_into = [](suite::CaptureBuffer* sink, std::string_view tag) {
    suite::set_capture_sink(sink);
    suite::print_out(std::string(tag) + " out\n");
    suite::print_err(std::string(tag) + " err\n");
    // Detaches the buffer before the thread ends, so the thread keeps no pointer to an object
    // owned by the test.
    suite::set_capture_sink(nullptr);
  };
  std::thread a(print_into, &first, "a");
  std::thread b(print_into, &second, "b");
  // Both writers must have finished before the buffers are taken below.
  a.join();
  b.join();
  EXPECT_EQ(first.take().copy(), "a out\na err\n");
  EXPECT_EQ(second.take().copy(), "b out\nb err\n");
  // The sinks were set on the workers only, so this thread still has none.
  EXPECT_EQ(suite::capture_sink(), nullptr);
}

}  // namespace
