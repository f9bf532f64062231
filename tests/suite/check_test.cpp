#include "suite/check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "suite/capture.hpp"
#include "suite/invocation.hpp"
#include "suite/os_error.hpp"
#include "suite/process.hpp"
#include "tests/suite/test_support.hpp"
#include "text/json.hpp"

namespace {

using suite_test::failure_of;

struct MessageRow {
  const char* name;
  void (*check)();
  std::string_view expected;
};

constexpr MessageRow MESSAGE_ROWS[] = {
    {"plain assertion", [] { suite::assert_true(false, "output.status.success()"); },
     "assertion failed: output.status.success()"},
    {"formatted failure keeps an empty insertion",
     [] { suite::ensure(false, "non-semver arg must exit 1; stderr={}", std::string()); },
     "non-semver arg must exit 1; stderr="},
    {"formatted failure inserts texts verbatim",
     [] { suite::ensure(false, "exit non-zero: {} stdout={}", "ExitStatus(ExitStatus(3))", "a\"b\nc"); },
     "exit non-zero: ExitStatus(ExitStatus(3)) stdout=a\"b\nc"},
    {"equality of texts quotes and escapes both sides",
     [] { suite::assert_eq(std::string("say \"hi\"\nthen\tgo\\"), std::string("it's")); },
     "assertion `left == right` failed\n  left: \"say \\\"hi\\\"\\nthen\\tgo\\\\\"\n right: \"it's\""},
    {"equality of integers", [] { suite::assert_eq(2, 1); }, "assertion `left == right` failed\n  left: 2\n right: 1"},
    {"equality of JSON values",
     [] { suite::assert_eq(text::json::Value(), text::json::Value("block")); },
     "assertion `left == right` failed\n  left: Null\n right: String(\"block\")"},
    {"equality with message",
     [] { suite::assert_eq_msg(2, 1, "non-semver arg must exit 1; stderr={}", "usage:\nvrin x\n"); },
     "assertion `left == right` failed: non-semver arg must exit 1; stderr=usage:\nvrin x\n\n  left: 2\n right: 1"},
    {"success check without message",
     [] { suite::unwrap(suite::Result<int>(suite::IoError::from_errno(ENOENT))); },
     "called `Result::unwrap()` on an `Err` value: Os { code: 2, kind: NotFound, message: \"No such file or "
     "directory\" }"},
    {"success check with message",
     [] { suite::expect(suite::Result<int>(suite::IoError::from_errno(EACCES)), "vrin hook-idle subprocess"); },
     "vrin hook-idle subprocess: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }"},
    {"presence check without message", [] { suite::unwrap(std::optional<int>()); },
     "called `Option::unwrap()` on a `None` value"},
    {"presence check with message", [] { suite::expect(std::optional<int>(), "sentinel must exist"); },
     "sentinel must exist"},
};

TEST(CheckTest, EachKindOfCheckHasItsExactMessage) {
  for (const MessageRow& row : MESSAGE_ROWS) {
    SCOPED_TRACE(row.name);
    const suite_test::Failure failure = failure_of(row.check);
    ASSERT_TRUE(failure.failed);
    EXPECT_EQ(failure.message, row.expected);
  }
}

TEST(CheckTest, ChecksThatHoldDoNothingAndYieldTheValue) {
  const suite_test::Failure failure = failure_of([] {
    suite::assert_true(true, "x");
    suite::ensure(true, "x");
    suite::assert_eq(std::string("a"), std::string("a"));
    suite::assert_eq_msg(1, 1, "x");
    EXPECT_EQ(suite::unwrap(suite::Result<int>(7)), 7);
    EXPECT_EQ(suite::expect(std::optional<std::string>("v"), "x"), "v");
  });
  EXPECT_FALSE(failure.failed);
  EXPECT_EQ(failure.report, "");
}

TEST(CheckTest, ValuesHaveTheirDiagnosticForms) {
  struct Row {
    const char* name;
    std::string actual;
    std::string_view expected;
  };
  const Row rows[] = {
      {"os error", suite::debug_form(suite::IoError::from_errno(ENOENT)),
       "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {"custom error", suite::debug_form(suite::IoError::custom(suite::ErrorKind::AlreadyExists, "too many")),
       "Custom { kind: AlreadyExists, error: \"too many\" }"},
      {"error with a path", suite::debug_form(suite::IoError::from_errno(EEXIST, "/tmp/a\"b")),
       "PathError { path: \"/tmp/a\\\"b\", err: Os { code: 17, kind: AlreadyExists, message: \"File exists\" } }"},
      {"plain os error", suite::plain_form(suite::IoError::from_errno(EINVAL)), "Invalid argument (os error 22)"},
      {"plain custom error", suite::plain_form(suite::IoError::custom(suite::ErrorKind::Other, "gone")), "gone"},
      {"plain error with a path", suite::plain_form(suite::IoError::from_errno(ENOENT, "/x")),
       "No such file or directory (os error 2) at path \"/x\""},
      {"exit code", suite::debug_form(suite::ExitStatus{true, 1, 0}), "ExitStatus(ExitStatus(1))"},
      {"large exit code", suite::debug_form(suite::ExitStatus{true, 255, 0}), "ExitStatus(ExitStatus(255))"},
      {"killed by a signal", suite::debug_form(suite::ExitStatus{false, 0, 9}), "ExitStatus(Signal(9))"},
      {"lookup error", suite::debug_form(suite::LookupError{suite::NotFoundError{"C:\\x\\\"vrin\""}}),
       "LookupError { cause: Some(NotFoundError { path: \"C:\\\\x\\\\\\\"vrin\\\"\" }) }"},
      {"lookup error without cause", suite::debug_form(suite::LookupError{}), "LookupError { cause: None }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected);
  }
}

TEST(CheckTest, ErrnoValuesMapToTheirKinds) {
  struct Row {
    int code;
    std::string_view kind;
  };
  constexpr Row rows[] = {
      {EPERM, "PermissionDenied"}, {EACCES, "PermissionDenied"}, {ENOENT, "NotFound"},
      {EEXIST, "AlreadyExists"},   {EPIPE, "BrokenPipe"},        {ENOTDIR, "NotADirectory"},
      {ENOTEMPTY, "DirectoryNotEmpty"}, {E2BIG, "ArgumentListTooLong"}, {EAGAIN, "WouldBlock"},
      {ETXTBSY, "ExecutableFileBusy"},  {ENAMETOOLONG, "InvalidFilename"}, {EPROTO, "Uncategorized"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(suite::kind_name(suite::kind_of_errno(row.code)), row.kind);
  }
}

// ---- The failure report ----------------------------------------------------------------

// Everything of a report before the optional note or backtrace, for a check on `line`.
std::regex report_head(std::string_view thread, int line, std::string_view message) {
  return std::regex("\nthread '" + std::string(thread) + "' \\((\\d+)\\) panicked at tests/suite/check_test\\.cpp:" +
                    std::to_string(line) + ":\\d+:\n" + std::string(message) + "\n");
}

TEST(FailureReportTest, NamesThreadIdAndPositionOfTheCheck) {
  std::string report;
  int line = 0;
  long reported_tid = 0;
  std::thread worker([&] {
    suite::set_current_thread_name("single_step_mismatch_emits_block");
    reported_tid = static_cast<long>(::gettid());
    line = __LINE__; report = failure_of([] { suite::ensure(false, "expected {} got {}", "a", "b"); }).report;
  });
  worker.join();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(report, match, report_head("single_step_mismatch_emits_block", line, "expected a got b")))
      << report;
  EXPECT_EQ(match.position(0), 0);
  EXPECT_EQ(match[1].str(), std::to_string(reported_tid));
  // Whatever follows is the once-per-process note or nothing.
  const std::string rest = match.suffix();
  EXPECT_TRUE(rest.empty() || rest == "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n")
      << rest;
}

TEST(FailureReportTest, LongMessagesArriveWholeAndThreadNamesDefault) {
  const std::string message = "first line\n" + std::string(700, 'x') + "\nlast line";
  std::string report;
  int line = 0;
  std::thread worker([&] {
    line = __LINE__ + 1;
    report = failure_of([&] { suite::fail(message, std::source_location::current()); }).report;
  });
  worker.join();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(report, match, report_head("<unnamed>", line, message)));
  EXPECT_EQ(match.position(0), 0);
}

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
struct ChildRun {
  std::string out;
  std::string err;
};

ChildRun run_report_child(std::string_view mode, std::optional<std::string> backtrace) {
  suite::SpawnRequest request;
  request.program = REPORT_CHILD_EXE;
  request.argv = {REPORT_CHILD_EXE, std::string(mode)};
  for (const std::string& entry : suite::environment_snapshot()) {
    if (entry.rfind("VCL_BACKTRACE=", 0) != 0) request.envp.push_back(entry);
  }
  if (backtrace) request.envp.push_back("VCL_BACKTRACE=" + *backtrace);
  suite::Result<suite::RawRun> run = suite::spawn_and_capture(request);
  EXPECT_TRUE(run.ok());
  if (!run.ok()) return {};
  return {run.value().out, run.value().err};
}

constexpr std::string_view NOTE =
    "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n";
const std::string CHILD_HEAD = "\nthread '(main|worker_case)' \\(\\d+\\) panicked at "
                               "tests/suite/helpers/report_child\\.cpp:16:\\d+:\n";

TEST(FailureReportTest, OnlyTheFirstReportOfAProcessCarriesTheNote) {
  struct Row {
    const char* name;
    std::optional<std::string> backtrace;
  };
  const Row rows[] = {{"absent", std::nullopt}, {"zero", "0"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildRun run = run_report_child("reports", row.backtrace);
    // The main thread has no capture sink: its report goes to standard error.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("\nthread 'main' \\(\\d+\\) panicked at tests/suite/helpers/report_child\\.cpp:16:\\d+:\n"
                            "first failure\n" +
                            std::string(NOTE))))
        << run.err;
    // The worker's report went to its sink, which the child printed; no second note.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex("\nthread 'worker_case' \\(\\d+\\) panicked at "
                            "tests/suite/helpers/report_child\\.cpp:16:\\d+:\nsecond failure\n")))
        << run.out;
  }
}

TEST(FailureReportTest, BacktraceSwitchIsReadOnceAtTheFirstReport) {
  const ChildRun run = run_report_child("reports-switch", std::nullopt);
  EXPECT_NE(run.err.find(NOTE), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("stack backtrace:"), std::string::npos) << run.out;
}

TEST(FailureReportTest, BacktracesReplaceTheNoteWhenSwitchedOn) {
  struct Row {
    const char* value;
    bool full;
  };
  constexpr Row rows[] = {{"", false}, {"1", false}, {"short", false}, {"full", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const ChildRun run = run_report_child("reports", std::string(row.value));
    for (const std::string& output : {run.err, run.out}) {
      EXPECT_EQ(output.find("note: run with"), std::string::npos) << output;
      std::smatch head;
      ASSERT_TRUE(std::regex_search(output, head, std::regex(CHILD_HEAD + "(first|second) failure\nstack backtrace:\n")))
          << output;
      EXPECT_EQ(head.position(0), 0);
      const std::string trace = head.suffix();
      EXPECT_NE(trace.find("fail_here("), std::string::npos) << trace;
      if (row.full) {
        EXPECT_TRUE(std::regex_search(trace, std::regex("^   0: 0x[0-9a-f]+ - "))) << trace;
        EXPECT_NE(trace.find("suite::fail("), std::string::npos) << trace;
      } else {
        // Short: the reporting machinery is left out, the check's caller comes first.
        EXPECT_EQ(trace.rfind("   0: fail_here(", 0), 0u) << trace;
        EXPECT_EQ(trace.find("suite::fail("), std::string::npos) << trace;
        EXPECT_TRUE(trace.ends_with(
            "note: Some details are omitted, run with `VCL_BACKTRACE=full` for a verbose backtrace.\n"))
            << trace;
      }
    }
  }
}

TEST(CaptureTest, EachThreadPrintsIntoItsOwnSink) {
  suite::CaptureBuffer first;
  suite::CaptureBuffer second;
  auto print_into = [](suite::CaptureBuffer* sink, std::string_view tag) {
    suite::set_capture_sink(sink);
    suite::print_out(std::string(tag) + " out\n");
    suite::print_err(std::string(tag) + " err\n");
    suite::set_capture_sink(nullptr);
  };
  std::thread a(print_into, &first, "a");
  std::thread b(print_into, &second, "b");
  a.join();
  b.join();
  EXPECT_EQ(first.snapshot(), "a out\na err\n");
  EXPECT_EQ(second.snapshot(), "b out\nb err\n");
  EXPECT_EQ(suite::capture_sink(), nullptr);
}

}  // namespace
