// The built suite against a vrin that hangs, leaves its outputs held by a process it
// started, or writes without end: the time limit of VCL_CHILD_TIMEOUT and the 16 MiB bound
// of each output stream fail the one case concerned with the message of its kind, every
// report stays whole, and nothing of a run is left behind: the suite's private TMPDIR is
// empty and no process of any run's group lives on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::EnvChanges;
using test_support::BACKTRACE_NOTE;
using test_support::ChildRun;
using test_support::normalise;
using test_support::one_failed;
using test_support::one_passed;

namespace fs = std::filesystem;

// The reports in the form of one_case_report.hpp, JSON's durations made 0.
const test_support::Normalising PLACED = {.position = test_support::Position::place, .machine_times = true};

// The process groups that have a live member (zombies have ended) carrying `mark` in its
// environment. A group's id outlives its processes, and on a busy machine (tests side by
// side) a process of another run may take it again soon: the mark tells the run's own.
std::set<pid_t> live_groups(std::string_view mark) {
  std::set<pid_t> groups;
  for (const pid_t pid : test_support::processes_with_marker(mark)) {
    if (const std::optional<test_support::ProcessStat> stat = test_support::process_stat(pid)) {
      groups.insert(stat->group);
    }
  }
  return groups;
}

std::string timed_out(const char* command) {
  return std::string("vrin ") + command +
         " subprocess: Custom { kind: TimedOut, error: \"vrin did not finish within 1 s\" }";
}
std::string too_large(const char* stream) {
  return std::string("vrin version-remind subprocess: Custom { kind: FileTooLarge, error: \"vrin wrote more than 16 "
                     "MiB to ") +
         stream + "\" }";
}

// Runs the built suite against the fake vrin, with a private TMPDIR, and checks
// afterwards that nothing of it is left.
class LimitsTest : public ::testing::Test {
 protected:
  // `fault` and `on` as the fake vrin reads them (FAKE_VRIN_FAULT, FAKE_VRIN_ON; an empty
  // `on`: every run); `env` adds variables. With `report`, the suite's standard output goes
  // there instead of this process: a report that quotes tens of MiB per case. Every run is
  // measured for its peak resident set.
  ChildRun run_suite(const std::vector<std::string>& args, const std::string& fault, const std::string& on,
                     const EnvChanges& env = {}, const std::optional<fs::path>& report = std::nullopt) {
    EnvChanges changes = {{"VCL_BIN_EXE_vrin", VCL_FAKE_VRIN_EXE},
                          {"FAKE_VRIN_REAL", VCL_VRIN_EXE},
                          {"FAKE_VRIN_GROUPS", groups_file().string()},
                          {"FAKE_VRIN_FAULT", fault},
                          {"TMPDIR", tmp_.path().string()},
                          test_support::env_change(mark_)};
    if (!on.empty()) changes.emplace_back("FAKE_VRIN_ON", on);
    changes.insert(changes.end(), env.begin(), env.end());
    // The test's own bound: a suite that stalls fails the test instead of hanging it.
    return test_support::run_child({.program = VCL_SUITE_EXE,
                                    .args = args,
                                    .env = changes,
                                    .time_limit = std::chrono::seconds(120),
                                    .stdout_to = report,
                                    .measure_peak = true});
  }

  fs::path scratch_file(std::string_view name) const { return scratch_.path() / name; }

  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "the suite left entries in its TMPDIR";
    // SIGKILL takes effect a moment after kill() returns.
    std::set<pid_t> left;
    for (int i = 0; i < 200; ++i) {
      left.clear();
      const std::set<pid_t> live = live_groups(mark_);
      for (const pid_t group : recorded_groups()) {
        if (live.count(group) != 0) left.insert(group);
      }
      if (left.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const pid_t group : left) ADD_FAILURE() << "process group " << group << " outlived the run";
  }

  std::vector<pid_t> recorded_groups() const {
    std::vector<pid_t> groups;
    std::ifstream in(groups_file());
    for (pid_t group = 0; in >> group;) groups.push_back(group);
    return groups;
  }

 private:
  fs::path groups_file() const { return scratch_.path() / "groups"; }

  test_support::TempDir tmp_{"vcl-limits-tmp"};
  test_support::TempDir scratch_{"vcl-limits"};
  const std::string mark_ = test_support::new_run_mark();  // in the environment of every run
};

TEST_F(LimitsTest, RunPastTheTimeLimitFailsItsCaseWithTheMessageOfItsKind) {
  struct Row {
    const char* name;
    std::string case_name;
    std::string fault;
    std::string on;
    std::string message;
  };
  const Row rows[] = {
      {.name = "hook-idle, hung",
       .case_name = "first_install_silent_writes_sentinel",
       .fault = "hang",
       .on = "hook-idle",
       .message = timed_out("hook-idle")},
      {.name = "version-remind, hung",
       .case_name = "version_remind_non_semver_exits_1",
       .fault = "hang",
       .on = "version-remind not-a-version",
       .message = timed_out("version-remind")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildRun run = run_suite({"--exact", row.case_name}, row.fault, row.on, {{"VCL_CHILD_TIMEOUT", "1"}});
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(normalise(run.out, PLACED), one_failed(row.case_name, row.message));
  }
  EXPECT_EQ(recorded_groups().size(), 2u) << "one run of vrin per case";
}

// At the limit a vrin gets VCL_TIMEOUT_SIGNAL and a second to say where it hung: a Python vrin
// shows its traceback on SIGINT, and one that handles SIGTERM what it wrote then, in the
// notice after its failed case.
TEST_F(LimitsTest, AHungVrinSaysWhereItHungInTheGraceOfItsSignal) {
  const fs::path script = scratch_file("vrin.py");
  std::ofstream(script) << "#!/usr/bin/python3\n"
                           "import os, signal, sys, time\n"
                           "def on_term(number, frame):\n"
                           "    sys.stderr.write('vrin: SIGTERM while waiting for the lock\\n')\n"
                           "    sys.exit(3)\n"
                           "if os.environ.get('VRIN_TEST_ON_TERM'):\n"
                           "    signal.signal(signal.SIGTERM, on_term)\n"
                           "def wait_for_the_lock_forever():\n"
                           "    while True:\n"
                           "        time.sleep(0.05)\n"
                           "wait_for_the_lock_forever()\n";
  fs::permissions(script, fs::perms::owner_all);
  const std::string head =
      "warning: first_install_silent_writes_sentinel: vrin hook-idle timed out; its standard error: \"";
  struct Row {
    const char* signal;
    bool on_term;  // the script handles SIGTERM
    std::vector<std::string> shown;
  };
  const Row rows[] = {
      {"INT", false, {head + "Traceback (most recent call last):\\n", ", in wait_for_the_lock_forever\\n",
                   "KeyboardInterrupt\\n\"\n"}},
      {"TERM", true, {head + "vrin: SIGTERM while waiting for the lock\\n\"\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.signal);
    EnvChanges env = {{"VCL_BIN_EXE_vrin", script.string()},
                      {"VCL_CHILD_TIMEOUT", "1"},
                      {"VCL_TIMEOUT_SIGNAL", row.signal}};
    if (row.on_term) env.emplace_back("VRIN_TEST_ON_TERM", "1");
    const ChildRun run = run_suite({"--exact", "first_install_silent_writes_sentinel"}, "", "", env);
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(normalise(run.out, PLACED), one_failed("first_install_silent_writes_sentinel", timed_out("hook-idle")));
    for (const std::string& part : row.shown) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(head), 0u) << run.err;
  }
}

TEST_F(LimitsTest, VrinThatExitsLeavingItsOutputsHeldIsJudgedOnWhatItDid) {
  // The process vrin leaves holds both pipes for good; the run ends with vrin, and the case
  // fails on its own check (this vrin exits 0 having written nothing), not on the limit.
  const ChildRun run =
      run_suite({"--exact", "first_install_silent_writes_sentinel"}, "orphan", "hook-idle", {{"VCL_CHILD_TIMEOUT", "60"}});
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(normalise(run.out, PLACED), one_failed("first_install_silent_writes_sentinel",
                                           "sentinel must be created; perch dir exists? stderr= stdout="));
}

TEST_F(LimitsTest, ReportsStayWholeWhenOneCaseTimesOut) {
  const std::string failure_block =
      "failures:\n\n---- version_remind_non_semver_exits_1 stdout ----\n\nthread 'version_remind_non_semver_exits_1' "
      "(TID) panicked at PLACE:\n" +
      timed_out("version-remind") + "\n" + BACKTRACE_NOTE +
      "\n\nfailures:\n    version_remind_non_semver_exits_1\n\ntest result: FAILED. 12 passed; 1 failed; 0 ignored; "
      "0 measured; 0 filtered out; finished in 0.00s\n\n";
  const std::string json_failure =
      "{ \"type\": \"test\", \"name\": \"version_remind_non_semver_exits_1\", \"event\": \"failed\", \"stdout\": "
      "\"\\nthread 'version_remind_non_semver_exits_1' (TID) panicked at PLACE:\\nvrin version-remind subprocess: "
      "Custom { kind: TimedOut, error: \\\"vrin did not finish within 1 s\\\" }\\nnote: run with `VCL_BACKTRACE=1` "
      "environment variable to display a backtrace\\n\" }\n";
  const std::string json_end =
      "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 12, \"failed\": 1, \"ignored\": 0, \"measured\": 0, "
      "\"filtered_out\": 0, \"exec_time\": 0 }\n";
  const std::string junit_failure =
      "<![CDATA[vrin version-remind subprocess: Custom { kind: TimedOut, error: \"vrin did not finish within 1 s\" "
      "}]]>";
  struct Row {
    const char* format;
    std::vector<std::string> pieces;  // each appears in the normalised report
    std::string end;                  // the normalised report ends so
  };
  const Row rows[] = {
      {.format = "pretty", .pieces = {"\ntest version_remind_non_semver_exits_1 ... FAILED\n"}, .end = failure_block},
      {.format = "terse", .pieces = {"\nversion_remind_non_semver_exits_1 --- FAILED\n"}, .end = failure_block},
      {.format = "json", .pieces = {json_failure}, .end = json_end},
      {.format = "junit",
       .pieces = {"errors=\"0\" failures=\"1\" tests=\"13\"", junit_failure},
       .end = "<system-out/><system-err/></testsuite></testsuites>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const ChildRun run =
        run_suite({"-Z", "unstable-options", "--format", row.format, "--test-threads", "4"}, "hang",
                  "version-remind not-a-version", {{"VCL_CHILD_TIMEOUT", "1"}, {"VCL_ENABLE_UNSTABLE", "1"}});
    EXPECT_EQ(run.code, 101);
    const std::string report = normalise(run.out, PLACED);
    for (const std::string& piece : row.pieces) EXPECT_NE(report.find(piece), std::string::npos) << report;
    ASSERT_GE(report.size(), row.end.size()) << report;
    EXPECT_EQ(report.substr(report.size() - row.end.size()), row.end);
  }
}

TEST_F(LimitsTest, InvalidTimeLimitEndsTheRunBeforeAnyCase) {
  const std::string plain = "a positive integer";
  // Digits only, too large however many: the range is said.
  const std::string in_range = "a positive integer of at most 1000000";
  struct Row {
    std::string value;
    std::string shown;   // as the message shows it
    std::string should;  // what the message says the value should be
  };
  const Row rows[] = {
      {.value = "", .shown = "", .should = plain},
      {.value = "-1", .shown = "-1", .should = plain},
      {.value = "+2", .shown = "+2", .should = plain},
      {.value = " 2", .shown = " 2", .should = plain},
      {.value = "1.5", .shown = "1.5", .should = plain},
      {.value = "x", .shown = "x", .should = plain},
      {.value = "1000001", .shown = "1000001", .should = in_range},
      {.value = "99999999999999999999999", .shown = "99999999999999999999999", .should = in_range},
      {.value = "+1000001", .shown = "+1000001", .should = plain},
      {.value = "\xff" "1", .shown = "\xef\xbf\xbd" "1", .should = plain},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const ChildRun run = run_suite({}, "", "", {{"VCL_CHILD_TIMEOUT", row.value}});
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(run.out, "") << "nothing is reported before the limit is known";
    EXPECT_EQ(normalise(run.err, PLACED), "\nthread 'main' (TID) panicked at PLACE:\nVCL_CHILD_TIMEOUT is `" + row.shown +
                                      "`, should be " + row.should + ".\n" + BACKTRACE_NOTE);
  }
  EXPECT_TRUE(recorded_groups().empty()) << "no case may start";
  // The largest limit, and 0 for none.
  for (const char* accepted : {"0001000000", "0", "000"}) {
    const ChildRun run =
        run_suite({"--exact", "version_remind_non_semver_exits_1"}, "", "", {{"VCL_CHILD_TIMEOUT", accepted}});
    EXPECT_EQ(run.code, 0) << accepted << run.out << run.err;
  }
}

TEST_F(LimitsTest, OutputBeyondSixteenMiBFailsItsCaseTheFirstConditionMetNamingTheError) {
  // The case wants a non-zero exit and something on standard error, nothing more.
  const std::string case_name = "version_remind_missing_arg_exits_nonzero";
  struct Row {
    const char* fault;
    std::string report;
    // Only a vrin that never exits needs a time limit to end; the others get a limit that
    // only stops a run that would never end, so a slow write never meets it first.
    const char* time_limit = "60";
  };
  const Row rows[] = {
      {.fault = "write 0 16777216 2", .report = one_passed(case_name)},
      {.fault = "write 0 16777217 2", .report = one_failed(case_name, too_large("standard error"))},
      {.fault = "write 16777217 0 2", .report = one_failed(case_name, too_large("standard output"))},
      {.fault = "write 16777217 16777217 2", .report = one_failed(case_name, too_large("standard output"))},
      {.fault = "write 16777217 0 hang", .report = one_failed(case_name, too_large("standard output")), .time_limit = "5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    const ChildRun run =
        run_suite({"--exact", case_name}, row.fault, "version-remind", {{"VCL_CHILD_TIMEOUT", row.time_limit}});
    EXPECT_EQ(run.code, row.report == one_passed(case_name) ? 0 : 101);
    EXPECT_EQ(normalise(run.out, PLACED), row.report);
  }
}

TEST_F(LimitsTest, AGibibyteOnEachStreamKeepsTheSuiteUnder100MiB) {
  const std::string case_name = "version_remind_missing_arg_exits_nonzero";
  const ChildRun run = run_suite({"--exact", case_name}, "write 1073741824 1073741824 0", "version-remind");
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(normalise(run.out, PLACED), one_failed(case_name, too_large("standard output")));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(run.peak_kib, 100 * 1024) << "kilobytes";
#endif
}

// The largest case that quotes one stream: 16 MiB of invalid bytes on each stream, and a
// failed check that quotes standard error, 48 MiB of U+FFFD once decoded. The suite keeps
// the bytes as vrin wrote them and decodes them as the report goes out.
TEST_F(LimitsTest, FailureQuotingSixteenMiBOfInvalidBytesKeepsTheSuiteUnder100MiB) {
  const std::string case_name = "version_remind_non_semver_exits_1";
  const ChildRun run = run_suite({"--exact", case_name}, "write 16777216 16777216 2 ff ff", "version-remind not-a-version");
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(run.peak_kib, 100 * 1024) << "kilobytes";
#endif
  EXPECT_EQ(run.code, 101);
  std::string message = "assertion `left == right` failed: non-semver arg must exit 1; stderr=";
  for (int i = 0; i < 16777216; ++i) message += "\xef\xbf\xbd";
  message += "\n  left: 2\n right: 1";
  const std::string expected = one_failed(case_name, message);
  const std::string report = normalise(run.out, PLACED);
  // Compared whole, but not printed whole when they differ.
  EXPECT_TRUE(report == expected) << "report of " << report.size() << " bytes, expected " << expected.size();
}

// The last `size` bytes of a file (all of it when shorter).
std::string tail_of(const fs::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto length = static_cast<std::size_t>(in.tellg());
  const std::size_t take = std::min(size, length);
  std::string bytes(take, '\0');
  in.seekg(static_cast<std::streamoff>(length - take));
  in.read(bytes.data(), static_cast<std::streamsize>(take));
  return bytes;
}

// Every case of a full run quotes what vrin wrote, 16 MiB of invalid bytes on each stream,
// 48 MiB of U+FFFD each once decoded: more than 336 MiB of report in all. What the run keeps until its
// report goes to disk, and a case holds one run's bytes at most, in every format.
TEST_F(LimitsTest, FullRunQuotingSixteenMiBPerStreamInEveryCaseStaysUnder100MiBInEveryFormat) {
  struct Row {
    const char* format;
    const char* ending;  // of the report, normalised
  };
  const Row rows[] = {
      {"pretty", "\ntest result: FAILED. 4 passed; 9 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n"},
      {"terse", "\ntest result: FAILED. 4 passed; 9 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n"},
      {"json", "\"passed\": 4, \"failed\": 9, \"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0 }\n"},
      {"junit", "<system-out/><system-err/></testsuite></testsuites>\n"},
  };
  const fs::path report = scratch_file("report");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const ChildRun run = run_suite({"-Z", "unstable-options", "--format", row.format},
                                   "write 16777216 16777216 0 ff ff", "", {{"VCL_ENABLE_UNSTABLE", "1"}}, report);
    EXPECT_EQ(run.code, 101) << run.err;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(run.peak_kib, 100 * 1024) << "kilobytes";
#endif
    EXPECT_GT(fs::file_size(report), std::uintmax_t{336} << 20) << "every failure's output, decoded";
    const std::string tail = normalise(tail_of(report, 400), PLACED);
    EXPECT_TRUE(tail.ends_with(row.ending)) << tail;
    fs::remove(report);
  }
}

// The case that quotes both streams: a message of 96 MiB once decoded, more than the suite
// may hold, reported exactly.
TEST_F(LimitsTest, FailureQuotingBothStreamsOfInvalidBytesIsReportedExactly) {
  const std::string case_name = "first_install_silent_writes_sentinel";
  const fs::path report = scratch_file("report");
  const ChildRun run = run_suite({"--exact", case_name}, "write 16777216 16777216 0 ff ff", "", {}, report);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(run.peak_kib, 100 * 1024) << "kilobytes";
#endif
  EXPECT_EQ(run.code, 101) << run.err;
  // The report around the message, and the message: its text, then each stream's bytes as
  // 16,777,216 replacement characters.
  const std::string around = one_failed(case_name, "MESSAGE");
  const std::size_t hole = around.find("MESSAGE");
  std::ifstream in(report, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string replacements = [] {
    std::string many;
    for (int i = 0; i < 16777216; ++i) many += "\xef\xbf\xbd";
    return many;
  }();
  const std::string stderr_part = "sentinel must be created; perch dir exists? stderr=";
  const std::size_t message = text.find(stderr_part);
  ASSERT_NE(message, std::string::npos);
  EXPECT_EQ(normalise(text.substr(0, message), PLACED), around.substr(0, hole));
  std::string_view rest = std::string_view(text).substr(message + stderr_part.size());
  ASSERT_TRUE(rest.starts_with(replacements));
  rest.remove_prefix(replacements.size());
  ASSERT_TRUE(rest.starts_with(" stdout="));
  rest.remove_prefix(8);
  ASSERT_TRUE(rest.starts_with(replacements));
  rest.remove_prefix(replacements.size());
  EXPECT_EQ(normalise(std::string(rest), PLACED), around.substr(hole + 7));
}

}  // namespace
