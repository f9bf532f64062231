// Runs of a built suite executable (its own small table) as a child process.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::ChildRun;

// Runs the fake suite with `args` and the environment of this process less every VCL_ and
// FAKE_VRIN_ variable, plus `env`.
ChildRun run_suite(const std::vector<std::string>& args, const test_support::EnvChanges& env = {}) {
  return test_support::run_child({.program = VCL_FAKE_SUITE_EXE, .args = args, .env = env});
}

// As run_suite, with standard stream `fd` closed ("closed") or a pipe nobody reads ("broken").
ChildRun run_suite_with_stream(const char* mode, int fd, const std::vector<std::string>& args) {
  // The wrapper program takes the mode, the descriptor number and then the command to run, so
  // `--list` with a broken standard output becomes `broken 1 <suite> --list`. The exit status and
  // output the tests check are those expected of the suite itself.
  std::vector<std::string> wrapped = {mode, std::to_string(fd), VCL_FAKE_SUITE_EXE};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return test_support::run_child({.program = VCL_STD_STREAM_EXE, .args = wrapped});
}

using test_support::normalise;

// Ends the panic reports expected below, which is why it carries its own newline.
const std::string NOTE = "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n";

TEST(EndToEndTest, PassingRun) {
  // One worker gives the serial form of the report and a fixed order of cases. The table has 15
  // cases, the 2 named here and the 13 filtered out; a case added to the fake suite changes these
  // counts throughout the tests.
  const ChildRun run = run_suite({"--test-threads", "1", "passes_quietly", "prints_and_passes"});
  EXPECT_TRUE(run.exited());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 2 tests\n"
            "test passes_quietly ... ok\n"
            "test prints_and_passes ... ok\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out; finished in 0.00s\n\n");
  EXPECT_EQ(run.err, "");
}

TEST(EndToEndTest, FailedCaseShowsItsCapturedReport) {
  // Skipping `exclusive` drops 12 cases and leaves 3. The failed case's printed text and its panic
  // report both end up in its section on standard output, so standard error holds just the sandbox
  // note.
  const ChildRun run = run_suite({"--test-threads", "1", "--skip", "exclusive"});
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 3 tests\n"
            "test fails_with_check ... FAILED\n"
            "test passes_quietly ... ok\n"
            "test prints_and_passes ... ok\n"
            "\nfailures:\n"
            "\n---- fails_with_check stdout ----\n"
            "output before the failure\n"
            "\nthread 'fails_with_check' (TID) panicked at tests/runner/helpers/fake_suite.cpp:L:C:\n"
            "the value was wrong\n" +
                NOTE +
                "\n"
                "\nfailures:\n"
                "    fails_with_check\n"
                "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 12 filtered out; finished in 0.00s\n\n");
  EXPECT_EQ(run.err, test_support::KEEP_SANDBOX_NOTE);
}

TEST(EndToEndTest, NoCaptureSendsCaseOutputAndReportsToTheStreams) {
  // Without capture the case's text lands between `... ` and the result word, and the panic report
  // goes to standard error. Nothing is left for the section at the end, so its title is simply
  // repeated. The two streams are collected apart, so the order between them is not checked.
  const ChildRun run =
      run_suite({"--no-capture", "--test-threads", "1", "--exact", "fails_with_check", "prints_and_passes"});
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 2 tests\n"
            "test fails_with_check ... output before the failure\n"
            "FAILED\n"
            "test prints_and_passes ... printed while passing\n"
            "ok\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "    fails_with_check\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 13 filtered out; finished in 0.00s\n\n");
  EXPECT_EQ(normalise(run.err),
            "\nthread 'fails_with_check' (TID) panicked at tests/runner/helpers/fake_suite.cpp:L:C:\n"
            "the value was wrong\n" +
                NOTE + test_support::KEEP_SANDBOX_NOTE);
}

TEST(EndToEndTest, ShowOutputListsWhatPassingCasesPrinted) {
  // Both cases are named under successes, but only the one that printed something gets an output
  // section.
  const ChildRun run = run_suite({"--show-output", "--test-threads", "1", "--exact", "passes_quietly", "prints_and_passes"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(normalise(run.out),
            "\nrunning 2 tests\n"
            "test passes_quietly ... ok\n"
            "test prints_and_passes ... ok\n"
            "\nsuccesses:\n"
            "\n---- prints_and_passes stdout ----\nprinted while passing\n\n"
            "\nsuccesses:\n"
            "    passes_quietly\n"
            "    prints_and_passes\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out; finished in 0.00s\n\n");
}

TEST(EndToEndTest, Listing) {
  // Listing runs no case: `fails_with_check` is among the names and the exit code is still 0.
  const ChildRun run = run_suite({"--list", "--skip", "exclusive"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "fails_with_check: test\npasses_quietly: test\nprints_and_passes: test\n\n3 tests, 0 benchmarks\n");
  EXPECT_EQ(run.err, "");
}

TEST(EndToEndTest, ArgumentThatIsNotUtf8) {
  // The byte 0xFF is never valid in UTF-8. The argument is refused before any report begins, so
  // standard output stays empty, and the message shows the byte escaped as `\xFF`.
  const ChildRun run = run_suite({"pass\xff"});
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(normalise(run.err),
            "\nthread 'main' (TID) panicked at runner/run.cpp:L:C:\n"
            "called `Result::unwrap()` on an `Err` value: \"pass\\xFF\"\n" +
                NOTE);
}

TEST(EndToEndTest, ClosedStandardOutput) {
  struct Row {
    std::vector<std::string> args;
    const char* err;
  };
  // Error 32 is EPIPE. A run and a listing word the same failed write differently, so each has its
  // own row.
  const Row rows[] = {
      {.args = {"--exact", "passes_quietly"}, .err = "error: Broken pipe (os error 32)\n"},
      {.args = {"--list"},
       .err = "error: io error when listing tests: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const ChildRun run = run_suite_with_stream("broken", 1, row.args);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. A
    // normal exit shows that the suite got the write error instead and could report it.
    EXPECT_TRUE(run.exited()) << "ended by signal " << run.signal;
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(run.err, row.err);
  }
}

// The log never takes the place of a closed standard stream: what was meant for the stream
// fails or is lost as it would be without --logfile, and the log holds its own lines only.
TEST(EndToEndTest, LogFileNeverTakesAClosedStandardStream) {
  struct Row {
    const char* name;
    int closed_fd;
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
    const char* log;
  };
  // A newly opened file gets the lowest free descriptor, so with 1 or 2 closed the log could land
  // there and receive text meant for the stream. In the first row the report cannot be written
  // (error 9, EBADF) and the log stays empty. In the second the panic report is lost, the run goes
  // on, and 101 comes from the failed case. The deprecation warning has no newline of its own; the
  // one after it opens the run header.
  const Row rows[] = {
      {.name = "standard output closed",
       .closed_fd = 1,
       .args = {"--test-threads", "1", "--exact", "passes_quietly"},
       .status = 101,
       .out = "",
       .err = "error: Bad file descriptor (os error 9)\n",
       .log = ""},
      {.name = "standard error closed",
       .closed_fd = 2,
       .args = {"--no-capture", "--test-threads", "1", "--exact", "fails_with_check"},
       .status = 101,
       .out = "warning: `--logfile` is deprecated\nrunning 1 test\n"
              "test fails_with_check ... output before the failure\nFAILED\n"
              "\nfailures:\n\nfailures:\n    fails_with_check\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 14 filtered out; "
              "finished in 0.00s\n\n",
       .err = "",
       .log = "failed fails_with_check\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_support::TempDir dir("vcl-log");
    // With an empty path the log would be the relative name `log` in the current directory, so the
    // test stops here.
    ASSERT_FALSE(dir.path().empty());
    const std::string log = (dir.path() / "log").string();
    std::vector<std::string> args = {"--logfile", log};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ChildRun run = run_suite_with_stream("closed", row.closed_fd, args);
    EXPECT_TRUE(run.exited()) << "ended by signal " << run.signal;
    EXPECT_EQ(run.code, row.status);
    EXPECT_EQ(normalise(run.out), row.out);
    EXPECT_EQ(run.err, row.err);
    // A log that cannot be read counts as empty, so the first row accepts a missing file as well
    // as an empty one.
    EXPECT_EQ(test_support::read_file(log).value_or(""), row.log);
  }
}

TEST(EndToEndTest, WorkerCountVariable) {
  struct Row {
    const char* value;
    int status;
    const char* err;
  };
  // Zero is refused just like text that is not a number, while a leading plus sign is accepted.
  const Row rows[] = {
      {.value = "0", .status = 101, .err = "VCL_TEST_THREADS is `0`, should be a positive integer.\n"},
      {.value = "x", .status = 101, .err = "VCL_TEST_THREADS is `x`, should be a positive integer.\n"},
      {.value = "+2", .status = 0, .err = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const ChildRun run = run_suite({"--exact", "passes_quietly"}, {{"VCL_TEST_THREADS", row.value}});
    EXPECT_EQ(run.code, row.status);
    if (row.status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "") << "nothing is reported before the worker count is known";
      // The row's message already ends in a newline, so NOTE can follow directly. The std::string
      // is needed because two C strings cannot be joined with `+`.
      EXPECT_EQ(normalise(run.err),
                std::string("\nthread 'main' (TID) panicked at runner/run.cpp:L:C:\n") + row.err + NOTE);
    }
  }
}

TEST(EndToEndTest, CaseBodiesNeverOverlapWithManyWorkers) {
  // The filter picks the 12 exclusive cases and leaves 3 out. The parent sees only the exit code
  // and the report, so an overlap must make a case fail in the child to be noticed here. The text
  // searched for stops before the duration, which varies from run to run.
  const ChildRun run = run_suite({"exclusive"}, {{"VCL_TEST_THREADS", "8"}});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("\ntest result: ok. 12 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"),
            std::string::npos)
      << run.out;
}

TEST(EndToEndTest, CommandLineErrorGoesToStandardError) {
  // The option is named without its dashes. Unlike a bad worker count, this gives a single error
  // line with no panic report or backtrace note, but the exit code is 101 in both cases.
  const ChildRun run = run_suite({"--bogus"});
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: Unrecognized option: 'bogus'\n");
}

}  // namespace
