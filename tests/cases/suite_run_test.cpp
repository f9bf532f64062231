// The built suite run as a child process from the repository root: the thirteen cases pass
// against the bundled vrin whatever the worker count or order, and a fault that breaks one
// case shows that case's report alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cases/case_table.hpp"
#include "tests/support/child.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/programs.hpp"

namespace {

using test_support::EnvChanges;

// Runs the suite with `args`, the bundled vrin (or the fake, when a fault is given) and
// nothing of this process's settings that would change the report (run_child leaves out
// every VCL_ and FAKE_VRIN_ variable); `env` comes last and wins.
test_support::ChildRun run_suite(std::vector<std::string> args, const EnvChanges& env) {
  EnvChanges changes = {{"VCL_BIN_EXE_vrin", test_support::BUNDLED_VRIN.string()}};
  changes.insert(changes.end(), env.begin(), env.end());
  test_support::ChildRun run =
      test_support::run_child({.program = test_support::SUITE_EXE.string(), .args = std::move(args), .env = changes});
  EXPECT_TRUE(run.started);
  return run;
}

// The case names in the order their result lines appear.
std::vector<std::string> result_order(const std::string& out) {
  static const std::regex line("^test ([a-z0-9_]+) \\.\\.\\. ok$", std::regex::multiline);
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

std::vector<std::string> table_order() {
  std::vector<std::string> names;
  for (const suite::CaseRecord* record : cases::CASE_TABLE) names.emplace_back(record->name);
  return names;
}

constexpr std::string_view ALL_PASSED =
    "\ntest result: ok. 13 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in ";

TEST(SuiteRunTest, AllCasesPassWithAnyWorkerCount) {
  for (const char* threads : {"1", "3", "13"}) {
    SCOPED_TRACE(threads);
    const test_support::ChildRun run = run_suite({"--test-threads", threads}, {});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("\nrunning 13 tests\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(ALL_PASSED), std::string::npos) << run.out;
    std::vector<std::string> names = result_order(run.out);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, table_order());
  }
}

TEST(SuiteRunTest, AllCasesPassInShuffledOrders) {
  bool some_order_differs = false;
  for (const char* seed : {"1", "42", "20260517"}) {
    SCOPED_TRACE(seed);
    const test_support::ChildRun run = run_suite(
        {"-Z", "unstable-options", "--shuffle-seed", seed, "--test-threads", "1"}, {{"VCL_ENABLE_UNSTABLE", "1"}});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("\nrunning 13 tests (shuffle seed: " + std::string(seed) + ")\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(ALL_PASSED), std::string::npos) << run.out;
    const std::vector<std::string> order = result_order(run.out);
    some_order_differs = some_order_differs || order != table_order();
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, table_order());
  }
  EXPECT_TRUE(some_order_differs) << "no seed changed the order";
}

TEST(SuiteRunTest, OneBrokenCaseShowsOnlyItsReport) {
  // Only the multi-step case starts from 1.10.5, so only its run of vrin fails.
  const test_support::ChildRun run = run_suite({"--test-threads", "13"},
                                               {{"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                                                {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()},
                                                {"FAKE_VRIN_FAULT", "exit 3"},
                                                {"FAKE_VRIN_WHEN", "{\"version\":\"1.10.5\"}"}});
  EXPECT_EQ(run.code, 101) << run.out;

  const std::string head = "\nfailures:\n\n---- multi_step_mismatch_emits_block_with_step_count stdout ----\n";
  const std::string tail = "\n\nfailures:\n    multi_step_mismatch_emits_block_with_step_count\n\ntest result: FAILED. "
                           "12 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in ";
  const std::size_t begin = run.out.find(head);
  const std::size_t end = run.out.find(tail);
  ASSERT_NE(begin, std::string::npos) << run.out;
  ASSERT_NE(end, std::string::npos) << run.out;
  ASSERT_LT(begin, end) << run.out;
  const std::string captured = test_support::normalise(run.out.substr(begin + head.size(), end - begin - head.size()),
                                                       {.position = test_support::Position::place});
  EXPECT_EQ(captured,
            "\nthread 'multi_step_mismatch_emits_block_with_step_count' (TID) panicked at PLACE:\n"
            "exit non-zero: ExitStatus(ExitStatus(3))\n"
            "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n");
  EXPECT_EQ(run.out.find("---- "), begin + head.find("---- ")) << "another case's captured output is shown";
  EXPECT_EQ(run.out.find("---- ", begin + head.size()), std::string::npos) << run.out;
}

// Which vrin ran: the stand-in beside the suite is named once, before the first case, when the
// suite takes it; never when a vrin is named, nothing runs, or a near-miss name is set (which
// fails every case instead of passing with the stand-in).
TEST(SuiteRunTest, TheStandInIsNamedWhenTakenAndANearMissNeverFallsBackToIt) {
  const std::string note = "note: VCL_BIN_EXE_vrin is unset: testing the stand-in vrin beside the suite, " +
                           test_support::BUNDLED_VRIN.string() +
                           "; set VCL_BIN_EXE_vrin to the path of another vrin to test it\n";
  const test_support::ChildRun taken = run_suite({"--test-threads", "3"}, {{"VCL_BIN_EXE_vrin", std::nullopt}});
  EXPECT_EQ(taken.code, 0) << taken.out << taken.err;
  EXPECT_NE(taken.out.find(ALL_PASSED), std::string::npos) << taken.out;
  EXPECT_EQ(taken.err, note);
  struct Row {
    std::vector<std::string> args;
  };
  const Row silent[] = {{{"--list"}}, {{"--ignored"}}, {{"--bench"}}, {{"no_such_case"}}};
  for (const Row& row : silent) {
    SCOPED_TRACE(row.args.front());
    const test_support::ChildRun run = run_suite(row.args, {{"VCL_BIN_EXE_vrin", std::nullopt}});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(run_suite({"--test-threads", "3"}, {}).err, "");

  const test_support::ChildRun near_miss = run_suite(
      {"--exact", "no_perch_skips_emission"},
      {{"VCL_BIN_EXE_vrin", std::nullopt}, {"VCL_BIN_EXE_VRIN", test_support::BUNDLED_VRIN.string()}});
  EXPECT_EQ(near_miss.code, 101) << near_miss.out;
  EXPECT_EQ(near_miss.err, test_support::KEEP_SANDBOX_NOTE);
  EXPECT_NE(near_miss.out.find("`VCL_BIN_EXE_vrin` is unset\nhelp: available binary names are \"VRIN\"\n"),
            std::string::npos)
      << near_miss.out;
}

}  // namespace

namespace {

// Case bodies run one at a time, so with thirteen workers twelve cases wait while another
// runs; a case's time is what it ran, never that wait, and the worker count changes neither
// a time nor a verdict. Every run of vrin takes 0.25 s (the malformed-sentinel case runs it
// twice), so each case takes about a quarter of a second, well inside the limit of
// --ensure-time, while its wait would be seconds.
TEST(SuiteRunTest, CaseTimesLeaveOutTheWaitForTheOtherCases) {
  const EnvChanges slow = {{"VCL_ENABLE_UNSTABLE", "1"},
                           {"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                           {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()},
                           {"FAKE_VRIN_FAULT", "slow 250"}};
  const test_support::ChildRun ensured =
      run_suite({"-Z", "unstable-options", "--ensure-time", "--test-threads", "13"}, slow);
  EXPECT_EQ(ensured.code, 0) << ensured.out;
  EXPECT_NE(ensured.out.find(ALL_PASSED), std::string::npos) << ensured.out;

  const test_support::ChildRun reported =
      run_suite({"-Z", "unstable-options", "--report-time", "--format", "json", "--test-threads", "13"}, slow);
  EXPECT_EQ(reported.code, 0) << reported.out;
  static const std::regex result("\"name\": \"([a-z0-9_]+)\", \"event\": \"ok\", \"exec_time\": ([0-9.e-]+) ");
  static const std::regex suite_line("\"type\": \"suite\", \"event\": \"ok\",.* \"exec_time\": ([0-9.e-]+) ");
  double sum = 0;
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(reported.out.begin(), reported.out.end(), result); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1];
    const double seconds = std::stod((*it)[2]);
    names.push_back(name);
    sum += seconds;
    EXPECT_GE(seconds, name == "malformed_sentinel_treated_as_first_install" ? 0.5 : 0.25) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, table_order()) << reported.out;
  std::smatch whole;
  ASSERT_TRUE(std::regex_search(reported.out, whole, suite_line)) << reported.out;
  // The bodies' times add up to no more than the run's, less what each does outside the
  // lock (microseconds; the margin is for a loaded machine). A wait counted would add up to
  // several times the run's.
  EXPECT_LE(sum, std::stod(whole[1]) + 0.25) << reported.out;
}

}  // namespace
