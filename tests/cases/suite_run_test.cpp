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

const std::string KEEP_NOTE = test_support::KEEP_SANDBOX_NOTE;

// The suite run against the fake with `fault` (FAKE_VRIN_FAULT), from the directory `cwd`.
test_support::ChildRun run_suite_in(const std::filesystem::path& cwd, std::vector<std::string> args,
                                    const EnvChanges& env,
                                    const std::optional<std::filesystem::path>& report = std::nullopt) {
  std::vector<std::string> command = {"-c", "cd \"$0\" && exec \"$@\"", cwd.string(), test_support::SUITE_EXE.string()};
  command.insert(command.end(), args.begin(), args.end());
  EnvChanges changes = {{"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                        {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()}};
  changes.insert(changes.end(), env.begin(), env.end());
  test_support::ChildRun run = test_support::run_child(
      {.program = "/bin/sh", .args = std::move(command), .env = changes, .stdout_to = report});
  EXPECT_TRUE(run.started);
  return run;
}

// A variable that looks like a misspelt VCL_BIN_EXE_vrin fails every case naming it; one the
// suite reads, or one that only resembles the family, leaves the stand-in in place.
TEST(SuiteRunTest, ANearMissFailsTheCaseNamingItAndOtherVariablesDoNot) {
  const std::string vrin = test_support::BUNDLED_VRIN.string();
  for (const char* name : {"VCL_BIN", "VCL_BIN_EXE", "vcl_vrin_path", "Vcl_Bin_Exe_Vrin_Path", "VCL_MY_VRIN"}) {
    SCOPED_TRACE(name);
    const test_support::ChildRun run =
        run_suite({"--exact", "no_perch_skips_emission"}, {{"VCL_BIN_EXE_vrin", std::nullopt}, {name, vrin}});
    EXPECT_EQ(run.code, 101) << run.out;
    EXPECT_EQ(run.err, KEEP_NOTE);
    EXPECT_NE(run.out.find("`VCL_BIN_EXE_vrin` is unset\nhelp: if this is running within a unit test, move it to an "
                           "integration test to gain access to `VCL_BIN_EXE_vrin`\nhelp: `" +
                           std::string(name) +
                           "` is set and looks like a misspelling of `VCL_BIN_EXE_vrin`: the vrin beside the suite "
                           "is not tested in its place\n"),
              std::string::npos)
        << run.out;
  }
  const std::string note = "note: VCL_BIN_EXE_vrin is unset: testing the stand-in vrin beside the suite, " + vrin +
                           "; set VCL_BIN_EXE_vrin to the path of another vrin to test it\n";
  const EnvChanges others[] = {{{"VCL_TIMEOUT_SIGNAL", "TERM"}, {"VCL_SLOW_MS", "1000"}, {"VCL_LEAK", "warn"}},
                               {{"VCLBIN", vrin}, {"MY_VCL_BIN", vrin}, {"VCL_RUNNER_ARGS", "x"}}};
  for (const EnvChanges& set : others) {
    SCOPED_TRACE(set.front().first);
    EnvChanges env = set;
    env.emplace_back("VCL_BIN_EXE_vrin", std::nullopt);
    const test_support::ChildRun run = run_suite({"--exact", "no_perch_skips_emission"}, env);
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.err, note);
  }
}

// After a failed case whose message does not quote vrin's standard error, one notice says how
// its last run ended and how its standard error ended; none when the message quotes it.
TEST(SuiteRunTest, AFailedCaseNamesHowVrinEndedAndTheEndOfItsStandardError) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n";
  struct Row {
    const char* name;
    std::string case_name;
    EnvChanges fault;
    std::string err;
  };
  const Row rows[] = {
      {"crash", "no_perch_skips_emission", {{"FAKE_VRIN_FAULT", "exit 1"}, {"FAKE_VRIN_STDERR", "Traceback\n\tboom\n"}},
       "warning: no_perch_skips_emission: vrin hook-idle exited with exit code 1; its standard error: "
       "\"Traceback\\n\\tboom\\n\"\n"},
      {"killed", "stop_hook_active_skips_emission", {{"FAKE_VRIN_FAULT", "kill"}},
       "warning: stop_hook_active_skips_emission: vrin hook-idle was killed by SIGKILL; it wrote nothing on standard "
       "error\n"},
      {"last ten lines", "version_remind_rollback_round_trip",
       {{"FAKE_VRIN_FAULT", "exit 2"}, {"FAKE_VRIN_STDERR", twelve}},
       "warning: version_remind_rollback_round_trip: vrin version-remind 1.10.9 exited with exit code 2; the end of "
       "its standard error: \"line 3\\nline 4\\nline 5\\nline 6\\nline 7\\nline 8\\nline 9\\nline 10\\nline 11\\n"
       "line 12\\n\"\n"},
      // "stderr must mention `semver`; got: {}" quotes it.
      {"quoted", "version_remind_non_semver_exits_1", {{"FAKE_VRIN_FAULT", "exit 1"}, {"FAKE_VRIN_STDERR", "bad\n"}},
       ""},
      // A vrin that cannot start never ran: its case's message is all there is to say.
      {"never started", "no_perch_skips_emission", {{"VCL_BIN_EXE_vrin", std::string(VCL_SOURCE_DIR) + "/README.md"}},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EnvChanges env = row.fault;
    env.insert(env.begin(), {{"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                             {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()}});
    const test_support::ChildRun run = run_suite({"--exact", row.case_name}, env);
    EXPECT_EQ(run.code, 101) << run.out;
    EXPECT_EQ(run.err, row.err + KEEP_NOTE);
  }
}

// A run slower than VCL_SLOW_MS is named, the verdict unchanged; 0 turns the notice off.
TEST(SuiteRunTest, SlowRunsAreNamedAndPassAsBefore) {
  const EnvChanges slow = {{"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                           {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()},
                           {"FAKE_VRIN_FAULT", "slow 250"}};
  EnvChanges named = slow;
  named.emplace_back("VCL_SLOW_MS", "100");
  const test_support::ChildRun run = run_suite({"--exact", "sentinel_equal_no_emit"}, named);
  EXPECT_EQ(run.code, 0) << run.out;
  static const std::regex notice(
      "warning: sentinel_equal_no_emit: vrin hook-idle took [0-9]+\\.[0-9]{3} s, more than 100 ms: a host waits for "
      "it at every stop\n");
  EXPECT_TRUE(std::regex_match(run.err, notice)) << run.err;
  EnvChanges off = slow;
  off.emplace_back("VCL_SLOW_MS", "0");
  const test_support::ChildRun quiet = run_suite({"--exact", "sentinel_equal_no_emit"}, off);
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(quiet.err, "");
}

// What vrin writes into the suite's working directory is named and left there; what the suite
// itself writes there (its report) is not named.
TEST(SuiteRunTest, EntriesVrinWritesInTheWorkingDirectoryAreNamedAndLeft) {
  const test_support::TempDir cwd("vcl-cwd");
  const std::filesystem::path record = cwd.path() / "last-seen-version.json";
  const std::string where = "the working directory \"" + cwd.path().string() + "\"";
  const EnvChanges env = {{"FAKE_VRIN_FAULT", "cwd-write last-seen-version.json"},
                          {"FAKE_VRIN_ON", "version-remind 1.10.9"}};
  const test_support::ChildRun first = run_suite_in(cwd.path(), {"--test-threads", "13"}, env, cwd.path() / "report");
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.err, "warning: version_remind_rollback_round_trip: \"last-seen-version.json\" appeared in " + where +
                           " while vrin version-remind 1.10.9 ran: a file of 22 bytes, left there by the suite\n");
  EXPECT_EQ(test_support::read_file(record), "{\"version\":\"1.10.10\"}\n");
  EXPECT_NE(test_support::read_file(cwd.path() / "report").value_or("").find(ALL_PASSED), std::string::npos);

  const test_support::ChildRun second = run_suite_in(cwd.path(), {"--exact", "version_remind_rollback_round_trip"}, env);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.err, "warning: version_remind_rollback_round_trip: \"last-seen-version.json\" in " + where +
                            " changed while vrin version-remind 1.10.9 ran: a file of 22 bytes, now a file of 44 "
                            "bytes\n");

  // The sandboxes, and the bundles of kept ones, are the suite's own when the temporary
  // directory is the working directory.
  const test_support::ChildRun own = run_suite_in(
      cwd.path(), {"--test-threads", "13"},
      {{"TMPDIR", cwd.path().string()}, {"VCL_KEEP_SANDBOX", "all"}, {"FAKE_VRIN_FAULT", std::nullopt}});
  EXPECT_EQ(own.code, 0);
  EXPECT_EQ(own.err, "");
}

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
