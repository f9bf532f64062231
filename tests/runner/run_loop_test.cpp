// The run loop driven through run_with over a small table of cases, with the report in a
// string.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/execute.hpp"
#include "runner/notice_sink.hpp"
#include "runner/run.hpp"
#include "runner/run_loop.hpp"
#include "io/notice.hpp"
#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "suite/env_lock.hpp"
#include "suite/fixture.hpp"
#include "tests/support/case_records.hpp"
#include "tests/support/env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/report.hpp"
#include "text/debug_form.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;

suite::EntryOutcome passes() { return suite::EntryOutcome::success(); }
// Writes to both streams; the tests expect the two lines in one captured text, in the order they
// were printed.
suite::EntryOutcome prints() {
  suite::print_out("printed by a case\n");
  suite::print_err("and to stderr\n");
  return suite::EntryOutcome::success();
}
// `suite::fail` must not return: flowing off the end of this function without a return value would
// be undefined behaviour. The same holds for the other entries that end in it.
suite::EntryOutcome fails() {
  suite::print_out("before the failure\n");
  suite::fail("it broke");
}
suite::EntryOutcome fails_too() { suite::fail("also broke"); }
// Fails by its return value instead of through `suite::fail`. Nothing is captured for it, so the
// serial report names it in the list of failures but has no "----" section for it.
suite::EntryOutcome returns_failure() { return suite::EntryOutcome::failure("returned failure"); }
suite::EntryOutcome boom() { suite::fail("boom"); }
// The expected text stands in the middle of a longer message, which shows that a should-fail check
// looks for a substring and not for the whole message.
suite::EntryOutcome with_expected_text() {
  suite::fail("has the expected text in it");
}
// The quotes are there to be escaped: the report shows this message once as it is and once in its
// diagnostic form.
suite::EntryOutcome with_other_text() { suite::fail("hay \"quoted\""); }
// 200 ms is four times the 50 ms warning delay of the tests that wait for a warning, and far below
// the 60 s default of `run`.
suite::EntryOutcome slow() {
  std::this_thread::sleep_for(200ms);
  return suite::EntryOutcome::success();
}
suite::EntryOutcome throws() { throw std::runtime_error("bad thing"); }

// A case of tests\fake.cpp, line 10.
constexpr suite::CaseRecord make(test_support::RecordRow row) {
  // The row's own path and line are overwritten, so each record has the position that the expected
  // texts spell as tests\fake.cpp:10. The backslash is part of the path and has to come through
  // unchanged.
  row.source_path = "tests\\fake.cpp";
  row.line = 10;
  return test_support::fake_record(row);
}

constexpr suite::ShouldFail PANICS = {.kind = suite::ShouldFail::Kind::yes};
// `expected` is a view, so the text passed in has to outlive the record. The callers pass string
// literals, which live as long as the program.
constexpr suite::ShouldFail panics_with(std::string_view expected) {
  return {.kind = suite::ShouldFail::Kind::yes_with_message, .expected = expected};
}

// Expects a failure from an entry that succeeds, so the verdict is a failure with a message of the
// runner's own.
const suite::CaseRecord DOES_NOT_PANIC = make({.name = "does_not_panic", .entry = passes, .should_fail = PANICS});
const suite::CaseRecord FAILS = make({.name = "fails", .entry = fails});
const suite::CaseRecord FAILS_TOO = make({.name = "fails_too", .entry = fails_too});
const suite::CaseRecord IGNORED_CASE =
    make({.name = "ignored_case", .entry = passes, .ignore = true, .ignore_message = "not today"});
const suite::CaseRecord PANICS_AS_EXPECTED = make({.name = "panics_as_expected", .entry = boom, .should_fail = PANICS});
const suite::CaseRecord PANICS_WITH_EXPECTED = make(
    {.name = "panics_with_expected", .entry = with_expected_text, .should_fail = panics_with("expected text")});
const suite::CaseRecord PANICS_WITH_OTHER =
    make({.name = "panics_with_other", .entry = with_other_text, .should_fail = panics_with("needle")});
const suite::CaseRecord PASSES = make({.name = "passes", .entry = passes});
const suite::CaseRecord PRINTS = make({.name = "prints", .entry = prints});
const suite::CaseRecord RETURNS_FAILURE = make({.name = "returns_failure", .entry = returns_failure});
const suite::CaseRecord SLOW = make({.name = "slow", .entry = slow});
const suite::CaseRecord THROWS = make({.name = "throws", .entry = throws});

// Twelve cases in name order. The expected reports follow this order, and their "filtered out"
// numbers are twelve less the cases selected, so a case added here changes most of the expected
// texts below.
const suite::CaseRecord* const TABLE[] = {
    &DOES_NOT_PANIC, &FAILS,   &FAILS_TOO, &IGNORED_CASE,    &PANICS_AS_EXPECTED, &PANICS_WITH_EXPECTED,
    &PANICS_WITH_OTHER, &PASSES, &PRINTS,  &RETURNS_FAILURE, &SLOW,               &THROWS,
};

using Env = std::map<std::string, std::string>;

using test_support::normalise;
// Reports with what varies replaced, without the note of a process's first failure report.
const test_support::Normalising WITHOUT_NOTE = {.without_note = true};

// What a run leaves behind: the exit status returned by `run_with` and the report text.
struct Outcome {
  int status;
  std::string out;
};

// Leads each test through the same path: `run` adds the program name and a StringOutput,
// `run_into` builds the RunEnvironment and calls `run_with` over TABLE, and `text_of` reads the
// report back. Tests that need a different kind of output call `run_into` themselves.
class RunLoopTest : public ::testing::Test {
 protected:
  Outcome run(std::vector<std::string> args, const Env& env = {}, std::chrono::milliseconds warning = 60s) {
    // The first argument is the program name, as in argv; the help text repeats it as "Usage:
    // fake".
    args.insert(args.begin(), "fake");
    StringOutput out;
    return run_into(out, args, env, warning);
  }

  // The text `out` took, when it keeps it.
  static std::string text_of(const Output& out) {
    // An output of some other type gives an empty text, so a test that passes one has to read it
    // itself, as ColourChoice does with TerminalOutput.
    if (const auto* kept = dynamic_cast<const StringOutput*>(&out)) return kept->text();
    if (const auto* recorded = dynamic_cast<const test_support::RecordingOutput*>(&out)) return recorded->text();
    return {};
  }

  static Outcome run_into(Output& out, const std::vector<std::string>& args, const Env& env,
                          std::chrono::milliseconds warning = 60s) {
    RunEnvironment environment;
    environment.out = &out;
    environment.timeout_warning = warning;
    // The run sees only the variables in `env`, not those of the test process. A variable missing
    // from the map is unset, while one mapped to "" is set and empty; the difference matters,
    // since an empty VCL_TEST_THREADS is refused. The map is captured by value, so the function
    // does not depend on the caller's copy.
    environment.env = [env](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    const int status = run_with(args, TABLE, environment);
    return {status, text_of(out)};
  }
};

// The variable is set to an empty value, so it is its presence that counts. The tests pass it
// together with `-Z unstable-options`.
const Env UNSTABLE = {{"VCL_ENABLE_UNSTABLE", ""}};

// One worker makes the order of the lines fixed. `--skip slow` leaves 11 of the 12 cases, and the
// last line has to add up to them: 4 passed, 6 failed and 1 ignored, with 1 filtered out.
TEST_F(RunLoopTest, SerialReportOfEveryKindOfEnd) {
  const Outcome outcome = run({"--test-threads", "1", "--skip", "slow"});
  EXPECT_EQ(outcome.status, 101);
  // `normalise` puts TID for thread ids and L:C for positions, so adding lines to this file does
  // not break the expected text.
  EXPECT_EQ(normalise(outcome.out, WITHOUT_NOTE),
            "\nrunning 11 tests\n"
            "test does_not_panic - should panic ... FAILED\n"
            "test fails ... FAILED\n"
            "test fails_too ... FAILED\n"
            "test ignored_case ... ignored, not today\n"
            "test panics_as_expected - should panic ... ok\n"
            "test panics_with_expected - should panic ... ok\n"
            "test panics_with_other - should panic ... FAILED\n"
            "test passes ... ok\n"
            "test prints ... ok\n"
            "test returns_failure ... FAILED\n"
            "test throws ... FAILED\n"
            "\nfailures:\n"
            "\n"
            "---- does_not_panic stdout ----\n"
            "note: test did not panic as expected at tests\\fake.cpp:10:4\n"
            "---- fails stdout ----\n"
            "before the failure\n"
            "\nthread 'fails' (TID) panicked at tests/runner/run_loop_test.cpp:L:C:\nit broke\n"
            "\n"
            "---- fails_too stdout ----\n"
            "\nthread 'fails_too' (TID) panicked at tests/runner/run_loop_test.cpp:L:C:\nalso broke\n"
            "\n"
            "---- panics_with_other stdout ----\n"
            "\nthread 'panics_with_other' (TID) panicked at tests/runner/run_loop_test.cpp:L:C:\nhay \"quoted\"\n"
            "note: panic did not contain expected string\n"
            "      panic message: \"hay \\\"quoted\\\"\"\n"
            " expected substring: \"needle\"\n"
            "---- throws stdout ----\n"
            "\nthread 'throws' (TID) panicked at runner/execute.cpp:L:C:\nuncaught exception: bad thing\n"
            "\n"
            "\nfailures:\n"
            "    does_not_panic\n"
            "    fails\n"
            "    fails_too\n"
            "    panics_with_other\n"
            "    returns_failure\n"
            "    throws\n"
            "\ntest result: FAILED. 4 passed; 6 failed; 1 ignored; 0 measured; 1 filtered out; finished in 0.00s\n\n");
}

// The status is 101 as soon as one case fails and 0 otherwise, also when no case matches or when
// the selected one is ignored.
TEST_F(RunLoopTest, ExitStatus) {
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  // `--bench` alone selects the failing cases too and still gives 0, because no body runs in that
  // mode; with `--test` beside it the bodies run again and "fails" gives 101. `returns_failure`
  // and `does_not_panic` show that a failure without a call to `suite::fail` counts as well.
  const Row rows[] = {
      {.args = {"--exact", "passes"}, .status = 0},
      {.args = {"--exact", "fails"}, .status = 101},
      {.args = {"--exact", "returns_failure"}, .status = 101},
      {.args = {"--exact", "panics_as_expected"}, .status = 0},
      {.args = {"--exact", "does_not_panic"}, .status = 101},
      {.args = {"--exact", "ignored_case"}, .status = 0},
      {.args = {"--ignored"}, .status = 0},
      {.args = {"--bench"}, .status = 0},
      {.args = {"--bench", "--test", "--exact", "fails"}, .status = 101},
      {.args = {"no_such_case"}, .status = 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(run(row.args).status, row.status);
  }
}

// "fails" is among the selected cases on purpose: had its body run, it would be reported as
// FAILED. Both count as ignored, and the other 10 of the 12 as filtered out.
TEST_F(RunLoopTest, BenchmarkOnlyModeReportsEveryCaseIgnoredWithoutRunning) {
  const Outcome outcome = run({"--bench", "--test-threads", "1", "--exact", "fails", "passes"});
  EXPECT_EQ(normalise(outcome.out, WITHOUT_NOTE),
            "\nrunning 2 tests\n"
            "test fails ... ignored\n"
            "test passes ... ignored\n"
            "\ntest result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 10 filtered out; finished in 0.00s\n\n");
}

// The worker count decides whether a warning can appear at all. It comes from `--test-threads` or,
// without that option, from VCL_TEST_THREADS.
TEST_F(RunLoopTest, OnlyParallelRunsWarnAboutALongCaseOnceBeforeItsResult) {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    Env env;
    std::size_t warnings;
  };
  // "+2" shows that a leading plus sign is accepted in the variable. In the third row the option
  // asks for one worker and the variable for two; the absent warning proves that the option won.
  const Row rows[] = {
      {.label = "two workers", .args = {"--test-threads", "2"}, .env = {}, .warnings = 1},
      {.label = "worker variable", .args = {}, .env = {{"VCL_TEST_THREADS", "+2"}}, .warnings = 1},
      {.label = "option beats variable",
       .args = {"--test-threads", "1"},
       .env = {{"VCL_TEST_THREADS", "2"}},
       .warnings = 0},
      {.label = "one worker", .args = {"--test-threads", "1"}, .env = {}, .warnings = 0},
  };
  const std::string warning = "test slow has been running for over 50 milliseconds\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--exact", "slow", "passes"});
    // The case sleeps four times as long as the warning delay, so its deadline has always
    // passed when its result arrives.
    const Outcome outcome = run(args, row.env, 50ms);
    EXPECT_EQ(outcome.status, 0);
    std::size_t count = 0;
    // Counts every occurrence instead of looking for one, since a second warning for the same case
    // would be an error too. The search resumes one character after the last match.
    for (std::size_t at = outcome.out.find(warning); at != std::string::npos; at = outcome.out.find(warning, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, row.warnings) << outcome.out;
    if (row.warnings > 0) {
      // The warning has to come before the result line, because a warning about a case already
      // reported would tell the reader nothing.
      EXPECT_LT(outcome.out.find(warning), outcome.out.find("test slow ... ok\n"));
    }
  }
}

// Zero, text that is no number, a negative number and an empty value are each refused. The empty
// output shows that the variable is checked before the "running" line is written.
TEST_F(RunLoopTest, BadWorkerVariableEndsTheProcessBeforeAnyReport) {
  for (const char* value : {"0", "x", "-1", ""}) {
    SCOPED_TRACE(value);
    const Outcome outcome = run({"--exact", "passes"}, {{"VCL_TEST_THREADS", value}});
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.out, "");
  }
}

// "passes" comes after "fails_too" and is never started. It is announced in "running 2 tests" but
// appears in no count of the last line: 1 failed and 10 filtered out make 11 of the 12 cases.
TEST_F(RunLoopTest, FailFastStopsAfterTheFirstFailure) {
  const Outcome outcome =
      run({"-Z", "unstable-options", "--fail-fast", "--test-threads", "1", "--exact", "fails_too", "passes"}, UNSTABLE);
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(normalise(outcome.out, WITHOUT_NOTE),
            "\nrunning 2 tests\n"
            "test fails_too ... FAILED\n"
            "\nfailures:\n"
            "\n---- fails_too stdout ----\n"
            "\nthread 'fails_too' (TID) panicked at tests/runner/run_loop_test.cpp:L:C:\nalso broke\n"
            "\n"
            "\nfailures:\n"
            "    fails_too\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 10 filtered out; finished in 0.00s\n\n");
}

// One worker, so the lines appear in the order the cases were started. The same run is made twice,
// to show that the order depends on the seed and on nothing left over from the first run.
TEST_F(RunLoopTest, ShuffleSeedFixesTheOrder) {
  const std::vector<std::string> args = {"-Z",     "unstable-options",     "--shuffle-seed", "2",
                                         "--test-threads", "1", "--exact", "ignored_case",
                                         "panics_as_expected", "panics_with_expected", "passes", "prints"};
  // The cases are listed here in shuffled order, not in that of TABLE. A change to the shuffling
  // or to the set of selected cases changes this text, even when each case still ends the same
  // way.
  const std::string expected =
      "\nrunning 5 tests (shuffle seed: 2)\n"
      "test panics_with_expected - should panic ... ok\n"
      "test passes ... ok\n"
      "test panics_as_expected - should panic ... ok\n"
      "test ignored_case ... ignored, not today\n"
      "test prints ... ok\n"
      "\ntest result: ok. 4 passed; 0 failed; 1 ignored; 0 measured; 7 filtered out; finished in 0.00s\n\n";
  EXPECT_EQ(normalise(run(args, UNSTABLE).out, WITHOUT_NOTE), expected);
  EXPECT_EQ(normalise(run(args, UNSTABLE).out, WITHOUT_NOTE), expected);
}

// The sections of the first result block titled `title`, by case name.
std::map<std::string, std::string> block_sections(const std::string& report, const std::string& title) {
  std::map<std::string, std::string> sections;
  // The report prints each heading twice, first above the captured outputs and then above the list
  // of names. What lies between the two is the part to split.
  const std::string heading = "\n" + title + ":\n";
  const std::size_t begin = report.find(heading);
  if (begin == std::string::npos) return sections;
  const std::size_t end = report.find(heading, begin + heading.size());
  // If the second heading is missing, `end` is npos and the length is far larger than the text,
  // which `substr` cuts to what is there, so the sections then run to the end of the report.
  std::istringstream lines(report.substr(begin + heading.size(), end - begin - heading.size()));
  std::string line;
  std::string current;
  while (std::getline(lines, line)) {
    if (line.starts_with("---- ")) {
      // Cuts the name out of the heading. "---- fails stdout ----" has 22 characters; less 5 in
      // front and 12 behind, 5 remain: "fails".
      current = line.substr(5, line.size() - 5 - std::string(" stdout ----").size());
      // Creates the entry at once, so a section without any lines is still in the map.
      sections[current];
    } else if (!current.empty()) {
      // Lines ahead of the first section heading belong to no case and are dropped by the test
      // above. `getline` removes the line feed, so it is put back here.
      sections[current] += line + "\n";
    }
  }
  return sections;
}

TEST_F(RunLoopTest, ParallelCasesKeepTheirOwnOutput) {
  // With four workers the cases may finish in any order, which is why the sections are compared as
  // maps by name and not as one text.
  const Outcome outcome =
      run({"--test-threads", "4", "--show-output", "--exact", "fails", "fails_too", "prints", "passes"});
  EXPECT_EQ(outcome.status, 101);
  const std::string report = normalise(outcome.out, WITHOUT_NOTE);
  const std::map<std::string, std::string> failures = block_sections(report, "failures");
  EXPECT_EQ(failures, (std::map<std::string, std::string>{
                          {"fails",
                           "before the failure\n\nthread 'fails' (TID) panicked at "
                           "tests/runner/run_loop_test.cpp:L:C:\nit broke\n\n"},
                          {"fails_too",
                           "\nthread 'fails_too' (TID) panicked at tests/runner/run_loop_test.cpp:L:C:\nalso broke\n\n"},
                      }));
  const std::map<std::string, std::string> successes = block_sections(report, "successes");
  // "passes" is selected as well but prints nothing, so even `--show-output` gives it no section.
  EXPECT_EQ(successes, (std::map<std::string, std::string>{{"prints", "printed by a case\nand to stderr\n\n"}}));
}

// Cases that make a Sandbox and then pass or fail; whether it stays follows the verdict, not
// whether the body failed.
suite::EntryOutcome sandbox_then_returns() {
  // The Sandbox is a local, so it is destroyed when the body returns, before the case can be
  // judged against its should-fail setting. Whether it stays has to be settled later than that.
  const auto sandbox = suite::Sandbox::create();
  return suite::EntryOutcome::success();
}
suite::EntryOutcome sandbox_then_fails() {
  // Destroyed while the failure leaves the body. As the case is meant to fail, its verdict is a
  // pass and the sandbox has to go.
  const auto sandbox = suite::Sandbox::create();
  suite::fail("as it must");
}
const suite::CaseRecord MUST_FAIL_AND_DOES =
    make({.name = "must_fail_and_does", .entry = sandbox_then_fails, .should_fail = PANICS});
const suite::CaseRecord MUST_FAIL_BUT_RETURNS =
    make({.name = "must_fail_but_returns", .entry = sandbox_then_returns, .should_fail = PANICS});
// A table of its own, so these two cases do not change the counts that the other tests expect from
// TABLE.
const suite::CaseRecord* const MUST_FAIL_TABLE[] = {&MUST_FAIL_AND_DOES, &MUST_FAIL_BUT_RETURNS};

TEST_F(RunLoopTest, KeptSandboxesFollowTheVerdictOfACaseThatMustFail) {
  const test_support::TempDir temp("keep-verdict");
  ASSERT_FALSE(temp.path().empty());
  // Points TMPDIR at the empty directory above, so what the run leaves there can be counted. It is
  // declared after `temp` and therefore destroyed before it.
  const test_support::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  for (const std::string_view name : {"must_fail_and_does", "must_fail_but_returns"}) {
    SCOPED_TRACE(name);
    StringOutput out;
    RunEnvironment environment;
    environment.out = &out;
    // With "failed", a sandbox is kept only for a case whose verdict is a failure. Every other
    // variable reads as unset.
    environment.env = [](std::string_view variable) -> std::optional<std::string> {
      if (variable == "VCL_KEEP_SANDBOX") return "failed";
      return std::nullopt;
    };
    const std::vector<std::string> args = {"fake", "--test-threads", "1", "--exact", std::string(name)};
    run_with(args, MUST_FAIL_TABLE, environment);
    // The opposite of what the bodies do: the case whose body fails passes, and the one whose body
    // returns fails.
    const bool failed = name == "must_fail_but_returns";
    EXPECT_EQ(out.text().find("FAILED") != std::string::npos, failed) << out.text();
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
      kept += entry.path().filename().string().starts_with(".tmp") ? 1 : 0;
    }
    // One Sandbox and its bundle directory beside it when kept; nothing otherwise.
    EXPECT_EQ(kept > 0, failed);
    // Emptied so that the count for the next name starts from nothing.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) std::filesystem::remove_all(entry);
  }
}

// With both numbers of the limit at zero, even an entry that returns at once is over it. The body
// succeeds, so the failure comes from the time alone, and it is listed under a heading of its own
// with no captured output.
TEST_F(RunLoopTest, EnforcedTimeLimitFailsAPassingCase) {
  const Outcome outcome = run({"-Z", "unstable-options", "--ensure-time", "--test-threads", "1", "--exact", "passes"},
                              {{"VCL_ENABLE_UNSTABLE", ""}, {"VCL_TEST_TIME_INTEGRATION", "0,0"}});
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(normalise(outcome.out, WITHOUT_NOTE),
            "\nrunning 1 test\n"
            "test passes ... FAILED (time limit exceeded) <0.000s>\n"
            "\nfailures (time limit exceeded):\n"
            "\nfailures (time limit exceeded):\n"
            "    passes\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 11 filtered out; finished in 0.00s\n\n");
}

// A log path for one test. The process id keeps test processes running side by side apart, but two
// objects alive at once in one process would share the file, so a test makes only one.
class TempFile {
 public:
  TempFile() : path_(std::filesystem::temp_directory_path() / ("runner-log-" + std::to_string(::getpid()) + ".txt")) {
    // The file starts with old text, so a log that appended instead of starting afresh would show
    // it in `contents`. The unnamed stream is destroyed at the end of the statement, which flushes
    // the text before the run opens the file.
    std::ofstream(path_) << "stale content\n";
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }
  // Reads the file afresh on each call. One that cannot be opened gives an empty string.
  std::string contents() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
};

TEST_F(RunLoopTest, LogFileOfARun) {
  TempFile log;
  const Outcome outcome = run({"--logfile", log.path(), "--test-threads", "1", "--exact", "does_not_panic", "fails",
                               "ignored_case", "passes"});
  EXPECT_EQ(outcome.status, 101);
  // The deprecation warning has no line feed of its own; the one that normally opens the report as
  // an empty line ends it here.
  EXPECT_TRUE(outcome.out.starts_with("warning: `--logfile` is deprecated\nrunning 4 tests\n")) << outcome.out;
  // Each line holds the result, a message if there is one, and the name. The failure of "fails"
  // carries no message here, while the should-fail mismatch and the reason for ignoring do.
  EXPECT_EQ(log.contents(),
            "failed: test did not panic as expected at tests\\fake.cpp:10:4 does_not_panic\n"
            "failed fails\n"
            "ignored: not today ignored_case\n"
            "ok passes\n");
}

TEST_F(RunLoopTest, LogFileOfAListing) {
  TempFile log;
  const Outcome outcome = run({"--logfile", log.path(), "--list", "--exact", "fails", "passes"});
  EXPECT_EQ(outcome.status, 0);
  // A listing does not begin with a line feed, so its first line follows the warning directly. The
  // literal is written in two parts to show where they meet.
  EXPECT_EQ(outcome.out, "warning: `--logfile` is deprecated" "fails: test\npasses: test\n\n2 tests, 0 benchmarks\n");
  EXPECT_EQ(log.contents(), "test fails\ntest passes\n");
}

// The status is 101 in both modes and only the warning appears, so the file is opened after the
// warning and before the first line of the run or listing.
TEST_F(RunLoopTest, UncreatableLogFileEndsRunAndListing) {
  for (const char* mode : {"--list", "--test"}) {
    SCOPED_TRACE(mode);
    const Outcome outcome = run({"--logfile", "/nonexistent-directory/log.txt", mode, "--exact", "passes"});
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.out, "warning: `--logfile` is deprecated");
  }
}

TEST_F(RunLoopTest, Listings) {
  struct Row {
    std::vector<std::string> args;
    const char* expected;
  };
  // The rows fix the small differences: "1 test" against "2 tests", no empty line before the
  // totals when nothing matches, no totals at all in terse format, and no colour even when it is
  // asked for.
  const Row rows[] = {
      {.args = {"--list", "--exact", "fails", "passes"},
       .expected = "fails: test\npasses: test\n\n2 tests, 0 benchmarks\n"},
      {.args = {"--list", "--ignored"}, .expected = "ignored_case: test\n\n1 test, 0 benchmarks\n"},
      {.args = {"--list", "--exact", "no_such_case"}, .expected = "0 tests, 0 benchmarks\n"},
      {.args = {"--list", "--format", "terse", "--exact", "fails", "passes"},
       .expected = "fails: test\npasses: test\n"},
      {.args = {"--list", "--color", "always", "--exact", "passes"},
       .expected = "passes: test\n\n1 test, 0 benchmarks\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Outcome outcome = run(row.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, row.expected);
  }
}

// A run writes as it goes. A listing is built whole and written once; with a log, each
// line is written before it is logged, so the log never holds a line the output refused.
TEST_F(RunLoopTest, OutputErrorEndsTheRunAtOnce) {
  TempFile log;
  struct Row {
    std::vector<std::string> args;
    // How many writes the output accepts before it refuses. With 1, a run gets as far as its
    // "running" line.
    std::size_t writes_taken;
    int status;
    std::string expected;
    // Left empty where there is no log to compare; the loop below then skips that check.
    std::string log = {};
  };
  // In the last row the first write takes the warning and the second the line for "passes". The
  // line for "prints" is refused, so it is missing from the log as well. Without a log a single
  // write is enough for the whole listing.
  const Row rows[] = {
      {.args = {"--test"}, .writes_taken = 1, .status = 101, .expected = "\nrunning 2 tests\n"},
      {.args = {"--list"}, .writes_taken = 0, .status = 101, .expected = ""},
      {.args = {"--list"},
       .writes_taken = 1,
       .status = 0,
       .expected = "passes: test\nprints: test\n\n2 tests, 0 benchmarks\n"},
      {.args = {"--list", "--logfile", log.path()},
       .writes_taken = 2,
       .status = 101,
       .expected = "warning: `--logfile` is deprecated" "passes: test\n",
       .log = "test passes\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + " taking " + std::to_string(row.writes_taken));
    test_support::RecordingOutput out(row.writes_taken);
    std::vector<std::string> args = {"fake", "--test-threads", "1", "passes", "prints"};
    // Inserted behind the program name and ahead of the filters. Without `--exact` the filters
    // match parts of names, and "passes" and "prints" each match one case of TABLE.
    args.insert(args.begin() + 1, row.args.begin(), row.args.end());
    const Outcome outcome = run_into(out, args, {});
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(out.text(), row.expected);
    if (!row.log.empty()) {
      EXPECT_EQ(log.contents(), row.log);
    }
  }
}

// An output that claims to be a terminal, for the automatic colour choice.
class TerminalOutput final : public Output {
 public:
  std::error_code write(std::string_view bytes) override { return inner.write(bytes); }
  bool is_terminal() const override { return true; }
  // Public so that ColourChoice can read the text, since `text_of` does not know this type.
  StringOutput inner;
};

TEST_F(RunLoopTest, ColourChoice) {
  struct Row {
    const char* label;
    bool terminal;
    std::vector<std::string> args;
    bool coloured;
  };
  // The automatic choice needs a terminal and captured output; `--no-capture` turns colour off
  // even on a terminal. An explicit `--color` overrides what the output says of itself, in both
  // directions.
  const Row rows[] = {
      {.label = "auto, not a terminal", .terminal = false, .args = {}, .coloured = false},
      {.label = "auto, terminal", .terminal = true, .args = {}, .coloured = true},
      {.label = "auto, terminal, no capture", .terminal = true, .args = {"--no-capture"}, .coloured = false},
      {.label = "always", .terminal = false, .args = {"--color", "always"}, .coloured = true},
      {.label = "never", .terminal = true, .args = {"--color", "never"}, .coloured = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> args = {"fake", "--test-threads", "1", "--exact", "passes"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    TerminalOutput terminal;
    StringOutput plain;
    // The cast gives both branches of the conditional the common type Output&; TerminalOutput and
    // StringOutput have no conversion to each other.
    run_into(row.terminal ? static_cast<Output&>(terminal) : plain, args, {});
    const std::string& text = row.terminal ? terminal.inner.text() : plain.text();
    // Both spellings are searched for, so a report that lacks the result line altogether fails one
    // of the two checks.
    EXPECT_EQ(text.find("test passes ... \x1b[32mok\x1b[0m\n") != std::string::npos, row.coloured) << text;
    EXPECT_EQ(text.find("test passes ... ok\n") != std::string::npos, !row.coloured) << text;
  }
}

TEST_F(RunLoopTest, HelpGoesToTheReportOutput) {
  const Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.out.starts_with("Usage: fake [OPTIONS] [FILTERS...]\n")) << outcome.out;
}

}  // namespace
}  // namespace runner

namespace runner {
namespace {

// Every event the loop fires, in firing order, as one short line each; from event number
// `fail_from` (0-based) on, refuses with "no space left on device" and records nothing. A
// result names how many results `tally` (the loop's) counted when the writer heard of it.
class EventRecorder final : public ReportWriter {
 public:
  // The default `fail_from` is the largest size_t, which no test reaches, so such a recorder
  // refuses nothing. `tally` has to be the object the loop itself counts in; without one, results
  // read "after 0".
  explicit EventRecorder(std::size_t fail_from = static_cast<std::size_t>(-1), const RunTally* tally = nullptr)
      : fail_from_(fail_from), tally_(tally) {}

  std::error_code write_discovery_start() override { return record("discovery start"); }
  // The parameter has a trailing underscore because plain `record` would hide the member function
  // called in the body.
  std::error_code write_discovered(const suite::CaseRecord& record_, std::string_view kind_word) override {
    return record("discovered " + std::string(kind_word) + " " + std::string(record_.name));
  }
  std::error_code write_discovery_finish(const ListTally& tally) override {
    return record("discovery finish " + std::to_string(tally.tests));
  }
  std::error_code write_run_start(std::size_t count, std::optional<std::uint64_t>) override {
    return record("run start " + std::to_string(count));
  }
  std::error_code write_case_start(const suite::CaseRecord& case_record) override {
    return record("start " + std::string(case_record.name));
  }
  std::error_code write_timeout(const suite::CaseRecord& case_record, std::chrono::milliseconds) override {
    return record("timeout " + std::string(case_record.name));
  }
  std::error_code write_result(const CompletedCase& done) override {
    // The tally as it stands while the writer hears of the result: before it is counted.
    const std::size_t counted = tally_ != nullptr ? tally_->passed + tally_->failed + tally_->ignored : 0;
    return record("result " + std::string(done.record.name) + " " + kind_name(done.outcome.kind) + " after " +
                  std::to_string(counted));
  }
  std::error_code write_run_finish(const RunTally& tally) override {
    return record("run finish " + std::to_string(tally.failed));
  }

  std::vector<std::string> events;

 private:
  // The switch has no default, so a compiler can warn when a new kind is not handled. The "?"
  // covers a value outside the enumeration.
  static std::string kind_name(CaseOutcome::Kind kind) {
    switch (kind) {
      case CaseOutcome::Kind::passed: return "passed";
      case CaseOutcome::Kind::failed: return "failed";
      case CaseOutcome::Kind::failed_with_message: return "failed_with_message";
      case CaseOutcome::Kind::ignored: return "ignored";
      case CaseOutcome::Kind::time_limit_exceeded: return "time_limit_exceeded";
    }
    return "?";
  }

  std::error_code record(std::string event) {
    // Refused calls are counted too, so after the first refusal every later call is refused as
    // well. With `fail_from` 3, calls 0, 1 and 2 are recorded and the fourth gets the error.
    if (calls_++ >= fail_from_) return std::make_error_code(std::errc::no_space_on_device);
    events.push_back(std::move(event));
    return {};
  }

  std::size_t fail_from_;
  const RunTally* tally_;
  std::size_t calls_ = 0;
};

std::vector<suite::CaseRecord> cases_of(std::initializer_list<const suite::CaseRecord*> records) {
  std::vector<suite::CaseRecord> cases;
  for (const suite::CaseRecord* record : records) cases.push_back(*record);
  return cases;
}

// The end of a loop, by name.
std::string end_name(const LoopEnd& end) {
  // Tries the alternatives one by one and takes FatalError as what is left. An alternative added
  // to LoopEnd needs a line here, or `std::get` would throw.
  if (std::holds_alternative<AllReported>(end)) return "all reported";
  if (std::holds_alternative<StoppedAtFailure>(end)) return "stopped at failure";
  if (const auto* interrupted = std::get_if<Interrupted>(&end)) return "interrupted by " + std::to_string(interrupted->signal);
  if (const auto* ec = std::get_if<std::error_code>(&end)) return "output error: " + ec->message();
  return "main thread failure: " + std::get<FatalError>(end).message;
}

// Calls `run_loop` directly with an EventRecorder, so the order of events is checked apart from
// the report's text. The "after N" in each result shows that the loop counts a result only once
// the writer has been told of it.
TEST(RunLoopEventsTest, OneWorkerReportsEachCaseBeforeStartingTheNext) {
  struct Row {
    const char* name;
    LoopOptions options;
    std::size_t fail_from = static_cast<std::size_t>(-1);
    std::vector<std::string> events;
    std::string end;
    std::size_t failed = 0;
  };
  // `does_not_panic` ends as failed_with_message and adds to the failed count like a plain
  // failure. In the last row the result of "fails" is the fourth call and is refused: the loop
  // ends there, and the failure is not counted, so `failed` stays 0.
  const Row rows[] = {
      {.name = "every case reported in order",
       .options = {},
       .events = {"start passes", "result passes passed after 0", "start fails", "result fails failed after 1",
                  "start ignored_case", "result ignored_case ignored after 2", "start does_not_panic",
                  "result does_not_panic failed_with_message after 3"},
       .end = "all reported",
       .failed = 2},
      {.name = "fail-fast stops at the first failure",
       .options = {.fail_fast = true},
       .events = {"start passes", "result passes passed after 0", "start fails", "result fails failed after 1"},
       .end = "stopped at failure",
       .failed = 1},
      {.name = "without running, every case is ignored",
       .options = {.run_tests = false},
       .events = {"start passes", "result passes ignored after 0", "start fails", "result fails ignored after 1",
                  "start ignored_case", "result ignored_case ignored after 2", "start does_not_panic",
                  "result does_not_panic ignored after 3"},
       .end = "all reported",
       .failed = 0},
      {.name = "an output error ends the loop at once",
       .options = {},
       .fail_from = 3,
       .events = {"start passes", "result passes passed after 0", "start fails"},
       .end = "output error: No space left on device",
       .failed = 0},
  };
  const std::vector<suite::CaseRecord> cases = cases_of({&PASSES, &FAILS, &IGNORED_CASE, &DOES_NOT_PANIC});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh for each row, since the loop adds to it and the "after" numbers have to start at 0.
    RunTally tally;
    EventRecorder writer(row.fail_from, &tally);
    const LoopEnd end = run_loop(cases, row.options, writer, tally);
    EXPECT_EQ(end_name(end), row.end);
    EXPECT_EQ(writer.events, row.events);
    EXPECT_EQ(tally.failed, row.failed);
  }
}

TEST(RunLoopEventsTest, ParallelLoopWarnsOnceAboutALongCaseBeforeItsResult) {
  RunTally tally;
  EventRecorder writer(static_cast<std::size_t>(-1), &tally);
  // The case sleeps four times as long as the warning delay; even when its result is
  // already waiting, a passed deadline is reported first.
  const LoopOptions options{.workers = 2, .timeout_warning = 50ms};
  const LoopEnd end = run_loop(cases_of({&SLOW}), options, writer, tally);
  EXPECT_EQ(end_name(end), "all reported");
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start slow", "timeout slow", "result slow passed after 0"}));
}

// Two cases that meet at ENV_LOCK: the first holds it for five times the warning delay, the
// second waits for it meanwhile and then holds it for a fifth of the delay (so its result
// comes second).
std::atomic<bool> lock_held{false};
suite::EntryOutcome holds_lock() {
  const suite::EnvLock::Token token = suite::ENV_LOCK.take();
  // Set only once the lock is held, so the other case cannot see the flag and take the lock first.
  lock_held = true;
  std::this_thread::sleep_for(500ms);
  return suite::EntryOutcome::success();
}
suite::EntryOutcome waits_for_lock() {
  while (!lock_held) std::this_thread::sleep_for(1ms);
  // Blocks here for most of the 500 ms that the first case keeps the lock. This is the stretch
  // that must not count as running time.
  const suite::EnvLock::Token token = suite::ENV_LOCK.take();
  std::this_thread::sleep_for(20ms);
  return suite::EntryOutcome::success();
}

// A case's time is what it ran holding the lock, not what it waited for it: the warning
// names only the case that held it, and only its duration holds the hold.
TEST(RunLoopEventsTest, TheWaitForTheLockCountsNeitherTowardsTheWarningNorInTheDuration) {
  const suite::CaseRecord holder = make({.name = "holder", .entry = holds_lock});
  const suite::CaseRecord waiter = make({.name = "waiter", .entry = waits_for_lock});
  RunTally tally;
  EventRecorder writer(static_cast<std::size_t>(-1), &tally);
  // Time options are set so that the results carry durations; without them `duration` stays empty.
  // The warning delay of 100 ms lies between the 20 ms and the 500 ms for which the two cases hold
  // the lock.
  const LoopOptions options{.workers = 2, .execution = {.time_options = TimeOptions{}}, .timeout_warning = 100ms};
  const LoopEnd end = run_loop(cases_of({&holder, &waiter}), options, writer, tally);
  EXPECT_EQ(end_name(end), "all reported");
  // The waiter is started early too and is in flight well past 100 ms, yet no timeout names it.
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start holder", "start waiter", "timeout holder",
                                                     "result holder passed after 0", "result waiter passed after 1"}));
  ASSERT_EQ(tally.not_failures.size(), 2u);
  // Both durations are checked before they are read below. `not_failures` keeps the order of the
  // results, so the holder is at 0 and the waiter at 1.
  ASSERT_TRUE(tally.not_failures[0].duration && tally.not_failures[1].duration);
  EXPECT_GE(*tally.not_failures[0].duration, 500ms);
  // 250 ms leaves room for a slow machine above the 20 ms the waiter holds the lock, and still
  // lies far below the 500 ms it would show if the wait were counted.
  EXPECT_LT(*tally.not_failures[1].duration, 250ms) << "the waiter's time holds its wait";
}

// Held until the test lets it go: a case still in flight when the interruption comes.
std::promise<void> release_held;
// At namespace scope because an entry is a plain function and can capture nothing. The promise can
// be fulfilled only once, so this serves a single test.
std::shared_future<void> held_until = release_held.get_future().share();
suite::EntryOutcome held() {
  held_until.wait();
  return suite::EntryOutcome::success();
}

// An interruption reports what finished before it as it finished, each case in flight as
// failed naming the signal, and starts no case after it.
TEST(RunLoopEventsTest, InterruptionReportsTheCasesInFlightAndStartsNoOther) {
  const suite::CaseRecord held_case = make({.name = "held", .entry = held});
  RunTally tally;
  EventRecorder writer(static_cast<std::size_t>(-1), &tally);
  // One worker stays in the held case, while the other runs "passes" and then "fails".
  const LoopOptions options{.workers = 2};
  // `run_loop` occupies this thread until it ends, so the interruption has to come from another.
  // `interrupt_run` is called directly, and no signal is raised.
  std::thread interrupter([] {
    // Once the first and third cases are in and the held one runs: they take microseconds.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(interrupt_run(SIGTERM));
  });
  const LoopEnd end = run_loop(cases_of({&PASSES, &held_case, &FAILS}), options, writer, tally);
  interrupter.join();
  // Released only after the loop has returned, so the held case is certain to be in flight when
  // the interruption comes. Its body ends after it has already been reported.
  release_held.set_value();
  EXPECT_EQ(end_name(end), "interrupted by " + std::to_string(SIGTERM));
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start passes", "start held", "result passes passed after 0",
                                                     "start fails", "result fails failed after 1",
                                                     "result held failed_with_message after 2"}))
      << "the third case may start once the first is in; nothing starts after the interruption";
  ASSERT_EQ(tally.failures.size(), 2u);
  // The held case is the last failure counted; the one before it is the ordinary failure of
  // "fails".
  EXPECT_EQ(tally.failures.back().outcome.message, "interrupted by SIGTERM");
}

// The failure message execute_case reads for a should-fail check, in its diagnostic form:
// `record` is run as expecting a text that no message holds, and the outcome names the
// message it read. Nothing when the entry did not fail.
std::optional<std::string> message_read_by_should_fail_check(const suite::CaseRecord& record) {
  suite::CaseRecord expecting = record;
  // Set on a copy, so the caller's record keeps its own expectation.
  expecting.should_fail = panics_with("\x01 in no message");
  CompletedCase done;
  // Joined before `done` is read, so the two threads do not touch it at the same time.
  std::thread([&] { done = execute_case(expecting, {}); }).join();
  const std::string& message = done.outcome.message;
  constexpr std::string_view head = "panic did not contain expected string\n      panic message: ";
  // An entry that returned successfully gives a different message and so ends here with nothing.
  if (!message.starts_with(head)) return std::nullopt;
  // Takes what stands between the two labels. For an entry that fails with "it broke" this is the
  // text with its quotes, as the message holds the diagnostic form.
  return message.substr(head.size(), message.find("\n expected substring: ") - head.size());
}

TEST(RunLoopEventsTest, ExecutedCaseCarriesItsOutputAndOutcome) {
  struct Row {
    const suite::CaseRecord* record;
    CaseOutcome::Kind kind;
    std::string output;  // with positions normalised, without the once-per-process note
    // Empty for an entry that does not fail. It can be set on a case that passes:
    // `panics_as_expected` fails with "boom", as it should, and keeps its output.
    std::string failure_message = "";
  };
  // The threads of this test are given no name, so the texts read '<unnamed>', where the loop's
  // reports have the name of the case.
  const Row rows[] = {
      {.record = &PRINTS, .kind = CaseOutcome::Kind::passed, .output = "printed by a case\nand to stderr\n"},
      {.record = &FAILS,
       .kind = CaseOutcome::Kind::failed,
       .output = "before the failure\n\nthread '<unnamed>' (TID) panicked at tests/runner/run_loop_test.cpp:L:C:\n"
                 "it broke\n",
       .failure_message = "it broke"},
      {.record = &RETURNS_FAILURE,
       .kind = CaseOutcome::Kind::failed,
       .output = "",
       .failure_message = "returned failure"},
      {.record = &THROWS,
       .kind = CaseOutcome::Kind::failed,
       .output = "\nthread '<unnamed>' (TID) panicked at runner/execute.cpp:L:C:\nuncaught exception: bad thing\n",
       .failure_message = "uncaught exception: bad thing"},
      {.record = &PANICS_AS_EXPECTED,
       .kind = CaseOutcome::Kind::passed,
       .output = "\nthread '<unnamed>' (TID) panicked at tests/runner/run_loop_test.cpp:L:C:\nboom\n",
       .failure_message = "boom"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record->name);
    CompletedCase done;
    // A thread of its own, as the loop gives every case, so the name is not the main thread's.
    std::thread([&] { done = execute_case(*row.record, {}); }).join();
    EXPECT_EQ(done.outcome.kind, row.kind);
    EXPECT_EQ(done.record.name, row.record->name);
    EXPECT_FALSE(done.duration.has_value());
    EXPECT_EQ(normalise(done.output.copy(), WITHOUT_NOTE), row.output);
    // Runs the entry a second time, with the changed expectation. `debug_form` adds the quotes and
    // escapes that the message carries.
    EXPECT_EQ(message_read_by_should_fail_check(*row.record),
              row.failure_message.empty() ? std::nullopt : std::optional(text::debug_form(row.failure_message)));
  }
}

suite::EntryOutcome notices_then_fails() {
  // One notice before the output, one between the output and the failure, to show that notices
  // keep their own order and wait for the result no matter when they are raised.
  io::add_notice("the sandbox stayed");
  suite::print_out("printed\n");
  io::add_notice("and a process held its outputs");
  suite::fail("it broke");
}
suite::EntryOutcome notices_and_passes() {
  io::add_notice("a quiet one");
  return suite::EntryOutcome::success();
}

// A case's notices reach standard error after its result, in every capture mode and format,
// and never its captured output.
TEST(NoticeTest, MainThreadWritesNoticesAfterTheResultOutsideTheCapture) {
  const suite::CaseRecord noisy = make({.name = "noisy", .entry = notices_then_fails});
  const suite::CaseRecord quiet = make({.name = "quiet", .entry = notices_and_passes});
  const suite::CaseRecord* const table[] = {&noisy, &quiet};
  // The report's layout differs between the two modes, but the notices have to stand in the same
  // place in both.
  for (const char* extra : {"--show-output", "--no-capture"}) {
    SCOPED_TRACE(extra);
    StringOutput out;  // the report and the notices in one stream, to show their order
    RunEnvironment environment;
    environment.out = &out;
    environment.notices = &out;
    environment.env = [](std::string_view) { return std::optional<std::string>(); };
    const std::vector<std::string> args = {"fake", "--test-threads", "1", extra};
    EXPECT_EQ(run_with(args, table, environment), 101);
    const std::string& text = out.text();
    const std::size_t result = text.find("test noisy ... FAILED\n");
    ASSERT_NE(result, std::string::npos) << text;
    // The position is compared, not just the presence: the two notices have to begin right where
    // the result line ends.
    EXPECT_EQ(text.find("warning: noisy: the sandbox stayed\nwarning: noisy: and a process held its outputs\n"),
              result + std::string_view("test noisy ... FAILED\n").size())
        << text;
    EXPECT_NE(text.find("test quiet ... ok\nwarning: quiet: a quiet one\n"), std::string::npos) << text;
    // Searched from the failures block on, where the captured output would be repeated; a notice
    // there would mean that it had been captured too.
    EXPECT_EQ(text.find("warning:", text.find("failures:")), std::string::npos) << text;
  }
}

// Every line of the channel to standard error: its kind, and a body that stays one line,
// whatever bytes it names; the quote and the backslash as they are.
TEST(NoticeSinkTest, EachLineIsOneLineWithItsKind) {
  struct Row {
    const char* name;
    std::string_view body;
    const char* line;
  };
  // A control character becomes an escape, so the only real line feed is the one that ends the
  // line, even when the body ends in one itself. The two bytes of é are valid UTF-8 and stay,
  // while a lone FF is written as \xFF.
  const Row rows[] = {
      {"plain", "removed the sandbox /tmp/.tmpAb12Cd", "warning: removed the sandbox /tmp/.tmpAb12Cd\n"},
      {"control characters", "sandbox /tmp/a\nb\tc\rd\x1b\x7f\x01", "warning: sandbox /tmp/a\\nb\\tc\\rd\\u{1b}\\u{7f}\\u{1}\n"},
      {"quotes and backslashes", "`/tmp/\"x\"\\y`", "warning: `/tmp/\"x\"\\y`\n"},
      {"bytes beyond ASCII", "/tmp/caf\xc3\xa9/\xff", "warning: /tmp/caf\xc3\xa9/\\xFF\n"},
      {"a final line feed", "stayed\n", "warning: stayed\\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(notice_line("warning", row.body), row.line);
  }
  StringOutput out;
  NoticeSink sink(&out);
  sink.note("run with it");
  // A warning for a case puts its name in front of the body, and the body is escaped like any
  // other.
  sink.case_warning("noisy", "held\nits outputs");
  EXPECT_EQ(out.text(), "note: run with it\nwarning: noisy: held\\nits outputs\n");
}

// A line raised on a thread without a notice list (the clean-up after an early end, the
// sweep) goes to the sink installed, from any thread; the sink before it comes back after.
TEST(NoticeSinkTest, LinesRaisedOutsideCasesGoToTheInstalledSink) {
  StringOutput outer_text;
  NoticeSink outer(&outer_text);
  const NoticeSinkScope outer_scope(outer);
  StringOutput inner_text;
  {
    NoticeSink inner(&inner_text);
    // Declared after the sink it installs, so the scope ends first and the sink is still alive
    // when the outer one is put back.
    const NoticeSinkScope inner_scope(inner);
    // A new thread belongs to no case and has no notice list. The join makes sure the line is
    // written before the inner sink goes away.
    std::thread([] { io::add_notice("sandbox /tmp/a\nb was not removed whole"); }).join();
  }
  io::add_notice("after");
  EXPECT_EQ(inner_text.text(), "warning: sandbox /tmp/a\\nb was not removed whole\n");
  EXPECT_EQ(outer_text.text(), "warning: after\n");
}

// The hint about keeping sandboxes goes where the run's other lines for standard error go,
// after the notices of the cases, apart from the report.
TEST(NoticeSinkTest, TheKeepHintGoesWithTheRunsNotices) {
  const suite::CaseRecord noisy = make({.name = "noisy", .entry = notices_then_fails});
  const suite::CaseRecord* const table[] = {&noisy};
  // Report and notices go to separate outputs here, so the hint can be shown to be in one and not
  // in the other.
  StringOutput out;
  StringOutput notices;
  RunEnvironment environment;
  environment.out = &out;
  environment.notices = &notices;
  environment.env = [](std::string_view) { return std::optional<std::string>(); };
  EXPECT_EQ(run_with(std::vector<std::string>{"fake", "--test-threads", "1"}, table, environment), 101);
  // `ends_with` also fixes the order: the hint is the last thing written, directly after the
  // notices of the case.
  EXPECT_TRUE(notices.text().ends_with("warning: noisy: the sandbox stayed\nwarning: noisy: and a process held its "
                                       "outputs\n" + std::string(test_support::KEEP_SANDBOX_NOTE)))
      << notices.text();
  EXPECT_EQ(out.text().find("VCL_KEEP_SANDBOX"), std::string::npos) << out.text();
}

TEST(ReportRepeaterTest, ForwardsInOrderAndStopsAtTheFirstError) {
  EventRecorder first;
  // Accepts its first event and refuses from the second on.
  EventRecorder second(1);
  ReportRepeater repeater({&first, &second});
  EXPECT_FALSE(repeater.write_case_start(PASSES));
  EXPECT_EQ(repeater.write_timeout(PASSES, std::chrono::seconds(60)), std::make_error_code(std::errc::no_space_on_device));
  // An error stops the forwarding of one event, not of later ones: `first` comes ahead of `second`
  // and still gets this event, which is why it holds three and `second` one.
  EXPECT_EQ(repeater.write_run_finish({}), std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(first.events, (std::vector<std::string>{"start passes", "timeout passes", "run finish 0"}));
  EXPECT_EQ(second.events, (std::vector<std::string>{"start passes"}));
}

}  // namespace
}  // namespace runner
