// Complete runs of the fake suite (status, standard output and standard error) against the
// reports kept in tests/runner/golden/, with durations, thread ids, source positions and the
// program's path normalised: every format, the listings, the help and every command-line
// and environment error path.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/normalise.hpp"

namespace {

using test_support::ChildRun;
using test_support::EnvChanges;
using test_support::normalise;

// One complete run of the suite executable. The name serves twice, as the stem of the kept
// report's file and as the trace shown when a comparison fails, so two entries sharing a name
// would be compared with the same report.
struct GoldenRun {
  const char* name;  // the file tests/runner/golden/<name>.txt
  // Arguments after the program's path, which is handed to run_child separately.
  std::vector<std::string> args;
  // Changes to the child's environment; an entry that leaves this out passes an empty set.
  EnvChanges env = {};
};

// Put in front of an entry's own arguments with operator+. It goes together with UNSTABLE where
// the option is meant to be accepted; err_z_gate passes it without the variable to get the refusal
// instead.
const std::vector<std::string> Z = {"-Z", "unstable-options"};
const std::pair<std::string, std::optional<std::string>> UNSTABLE = {"VCL_ENABLE_UNSTABLE", "1"};

// Takes the left side by value, so Z itself stays unchanged when entries build on it. The right
// side has to be spelled as a std::vector<std::string> in the table, because a bare braced list
// cannot be an operand.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Entries meant to run cases pass --test-threads 1, since cases finishing in parallel could be
// reported in a different order from run to run and no fixed text would match. Listings, the help
// and exact_none, whose filter matches no case name, do without it.
std::vector<GoldenRun> golden_runs() {
  // As an example, shuffle_env joins Z with its two arguments into -Z unstable-options
  // --test-threads 1 and takes its seed, 7, from the environment, while shuffle_seed gives 5 on
  // the command line.
  return {
      {.name = "pretty_serial", .args = {"--test-threads", "1"}},
      {.name = "terse_serial", .args = {"-q", "--test-threads", "1"}},
      {.name = "json_serial", .args = Z + std::vector<std::string>{"--format", "json", "--test-threads", "1"},
       .env = {UNSTABLE}},
      {.name = "junit_serial", .args = Z + std::vector<std::string>{"--format", "junit", "--test-threads", "1"},
       .env = {UNSTABLE}},
      {.name = "junit_show",
       .args = Z + std::vector<std::string>{"--format", "junit", "--show-output", "--test-threads", "1"},
       .env = {UNSTABLE}},
      {.name = "list", .args = {"--list"}},
      {.name = "list_terse", .args = {"--list", "--format", "terse"}},
      {.name = "list_json", .args = Z + std::vector<std::string>{"--list", "--format", "json"}, .env = {UNSTABLE}},
      {.name = "list_junit", .args = Z + std::vector<std::string>{"--list", "--format", "junit"}, .env = {UNSTABLE}},
      {.name = "list_filtered", .args = {"--list", "first", "--skip", "sentinel"}},
      {.name = "help", .args = {"--help"}},
      {.name = "show_output", .args = {"--show-output", "--test-threads", "1"}},
      {.name = "ignored", .args = {"--ignored", "--test-threads", "1"}},
      {.name = "include_ignored", .args = {"--include-ignored", "--test-threads", "1"}},
      {.name = "bench", .args = {"--bench", "--test-threads", "1"}},
      {.name = "exact_none", .args = {"--exact", "nothing"}},
      {.name = "shuffle_seed", .args = Z + std::vector<std::string>{"--shuffle-seed", "5", "--test-threads", "1"},
       .env = {UNSTABLE}},
      {.name = "shuffle_env", .args = Z + std::vector<std::string>{"--test-threads", "1"},
       .env = {UNSTABLE, {"VCL_TEST_SHUFFLE_SEED", "7"}}},
      {.name = "fail_fast", .args = Z + std::vector<std::string>{"--fail-fast", "--test-threads", "1"},
       .env = {UNSTABLE}},
      {.name = "nocapture", .args = {"--nocapture", "--test-threads", "1"}},
      {.name = "color_always", .args = {"--color", "always", "--test-threads", "1"}},
      {.name = "color_always_terse", .args = {"--color=always", "-q", "--test-threads", "1"}},
      {.name = "err_bogus", .args = {"--bogus"}},
      {.name = "err_bogus_eq", .args = {"--bogus=1"}},
      {.name = "err_short", .args = {"-qx"}},
      {.name = "err_flag_value", .args = {"--list=yes"}},
      {.name = "err_missing", .args = {"--logfile"}},
      {.name = "err_twice", .args = {"--exact", "--exact"}},
      {.name = "err_z_gate", .args = Z},
      {.name = "err_z_value", .args = {"-Zfoo"}, .env = {UNSTABLE}},
      {.name = "err_nightly_flag", .args = {"--fail-fast"}},
      {.name = "err_shuffle", .args = {"--shuffle"}},
      {.name = "err_seed_gate", .args = {"--shuffle-seed", "3"}},
      {.name = "err_seed_value", .args = Z + std::vector<std::string>{"--shuffle-seed", "x"}, .env = {UNSTABLE}},
      {.name = "err_seed_env", .args = Z, .env = {UNSTABLE, {"VCL_TEST_SHUFFLE_SEED", "x"}}},
      {.name = "err_format_gate", .args = {"--format", "json"}},
      {.name = "err_format_value", .args = {"--format", "xml"}},
      {.name = "err_color", .args = {"--color", "blue"}},
      {.name = "err_threads_zero", .args = {"--test-threads", "0"}},
      {.name = "err_threads_text", .args = {"--test-threads", "x"}},
      {.name = "err_threads_env", .args = {}, .env = {{"VCL_TEST_THREADS", "0"}}},
      {.name = "err_timeout_value", .args = {}, .env = {{"VCL_CHILD_TIMEOUT", "1.5"}}},
      {.name = "err_timeout_range", .args = {}, .env = {{"VCL_CHILD_TIMEOUT", "1000001"}}},
      {.name = "err_ignored_both", .args = {"--ignored", "--include-ignored"}},
      {.name = "err_time_env", .args = Z + std::vector<std::string>{"--report-time"},
       .env = {UNSTABLE, {"VCL_TEST_TIME_UNIT", "5"}}},
      {.name = "err_time_env2", .args = Z + std::vector<std::string>{"--report-time"},
       .env = {UNSTABLE, {"VCL_TEST_TIME_UNIT", "5,x"}}},
      {.name = "err_time_order", .args = Z + std::vector<std::string>{"--report-time"},
       .env = {UNSTABLE, {"VCL_TEST_TIME_UNIT", "9,5"}}},
      {.name = "err_not_utf8", .args = {"pass\xff"}},
      {.name = "err_logfile_dir", .args = {"--logfile", "/nonexistent/dir/log", "--test-threads", "1"}},
      {.name = "err_logfile_dir_list", .args = {"--logfile", "/nonexistent/dir/log", "--list"}},
      {.name = "logfile_devfull", .args = {"--logfile", "/dev/full", "--test-threads", "1"}},
      {.name = "logfile_devfull_list", .args = {"--logfile", "/dev/full", "--list"}},
  };
}

// The path is relative, so the result depends on the working directory. A file that cannot be
// opened gives an empty string rather than an error, which the caller has to check. Binary mode
// keeps the bytes free of line-ending translation.
std::string read_golden(const std::string& name) {
  std::ifstream in("tests/runner/golden/" + name + ".txt", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every part of a report that varies from run to run, the program's path included.
const test_support::Normalising VARYING = {.machine_times = true, .texts = {{VCL_FAKE_SUITE_EXE, "SUITE"}}};

TEST(GoldenTest, CompleteRunsMatchTheKeptReports) {
  for (const GoldenRun& run : golden_runs()) {
    // All entries share one test body, so this trace is what tells which of them a failure belongs
    // to.
    SCOPED_TRACE(run.name);
    const ChildRun child =
        test_support::run_child({.program = VCL_FAKE_SUITE_EXE, .args = run.args, .env = run.env});
    // Joins the exit status and both streams into one text, so a single comparison covers all
    // three. The streams are normalised first, separately. No line feed is added before the err
    // marker, so a missing final line feed in standard output shows up as a difference.
    const std::string actual = "status " + std::to_string(child.code) + "\n--- out\n" + normalise(child.out, VARYING) +
                               "--- err\n" + normalise(child.err, VARYING);
    const std::string expected = read_golden(run.name);
    // A real report starts with "status ", so an empty text means the file was not read. The
    // assertion ends the whole test here, as the remaining entries would most likely fail for the
    // same reason.
    ASSERT_FALSE(expected.empty()) << "run from the repository root";
    // Does not stop the loop, so one run can show all the reports that differ.
    EXPECT_EQ(actual, expected);
  }
}

}  // namespace
