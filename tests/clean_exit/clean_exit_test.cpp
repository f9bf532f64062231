// Every early end of a run leaves nothing behind: the built suite is run against the fake vrin,
// hanging or failing, and signalled, stopped by fail-fast or left by its reader. Each run
// has a private TMPDIR that must be empty afterwards, and run_probe (a child subreaper that
// adopts every orphan) reports whether any process of the run is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "suite/invocation.hpp"
#include "tests/support/files.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path PROBE = RUN_PROBE_EXE;
const fs::path LIVE_WORK_CHILD = LIVE_WORK_CHILD_EXE;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// What run_probe saw, without its timing line.
struct ProbeRun {
  std::string report;  // "ended: ...\nleft: ...\n"
  std::string suite_stdout;
  std::string suite_stderr;
};

struct SuiteRun {
  std::string fault;       // FAKE_VRIN_FAULT
  std::string leave = {};  // FAKE_VRIN_LEAVE
  std::vector<std::string> probe_args = {};
  std::vector<std::string> suite_args = {};
  std::vector<std::pair<std::string, std::string>> env = {};
};

// One run's private temporary directory (TMPDIR) and the directory where its fake vrins
// leave their marks.
struct Scratch {
  test_support::TempDir tmp{"vcl-clean-tmp"};
  test_support::TempDir marks{"vcl-clean-marks"};

  std::vector<std::string> ready_marks() const {
    std::vector<std::string> names;
    for (const std::string& name : entries(marks.path())) {
      if (name.rfind("ready.", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // What every fake vrin that ran inherited blocked and ignored.
  std::vector<std::string> inherited_by_vrins() const {
    std::vector<std::string> lines;
    for (const std::string& name : ready_marks()) {
      std::istringstream in(test_support::read_file(marks.path() / name).value_or(""));
      std::string line;
      std::getline(in, line);  // pid and group
      while (std::getline(in, line)) lines.push_back(line);
    }
    return lines;
  }
};

// Runs the suite under run_probe with the TMPDIR and marks of `scratch`.
ProbeRun probe(const Scratch& scratch, const SuiteRun& run) {
  suite::CliCommand command(PROBE.string(), {});
  command.add_arg("--marks").add_arg(scratch.marks.path().string());
  for (const std::string& arg : run.probe_args) command.add_arg(arg);
  command.add_arg("--").add_arg(test_support::SUITE_EXE.string());
  for (const std::string& arg : run.suite_args) command.add_arg(arg);
  for (const char* name : {"VCL_RUNNER", "VCL_BACKTRACE", "VCL_ENABLE_UNSTABLE", "VCL_TEST_NOCAPTURE",
                           "VCL_TEST_SHUFFLE", "VCL_TEST_SHUFFLE_SEED", "VCL_TEST_THREADS", "FAKE_VRIN_AWAIT_GO",
                           "FAKE_VRIN_DELAY", "FAKE_VRIN_WHEN", "FAKE_VRIN_ON", "FAKE_VRIN_LEAVE_SECONDS"}) {
    command.unset_env(name);
  }
  command.set_env("TMPDIR", scratch.tmp.path().string());
  command.set_env("VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string());
  command.set_env("FAKE_VRIN_MARKS", scratch.marks.path().string());
  command.set_env("FAKE_VRIN_FAULT", run.fault);
  command.set_env("FAKE_VRIN_LEAVE", run.leave);
  for (const auto& [name, value] : run.env) command.set_env(name, value);
  suite::Result<suite::InvocationResult> result = command.run_and_capture();
  EXPECT_TRUE(result.ok());
  if (!result.ok()) return {};
  std::string report = result.value().stdout_bytes;
  report.erase(std::min(report.size(), report.find("gone-after-ms:")));
  return {report, test_support::read_file(scratch.marks.path() / "stdout").value_or(""),
          test_support::read_file(scratch.marks.path() / "stderr").value_or("")};
}

TEST(CleanExitTest, SignalsEndTheRunByTheSameSignalLeavingNothing) {
  struct Row {
    int signal;
    std::string_view to;
    std::string_view threads;
    std::string_view report;
  };
  const Row rows[] = {
      {.signal = SIGINT, .to = "pid", .threads = "1", .report = "ended: signal 2\nleft: none\n"},
      {.signal = SIGINT, .to = "group", .threads = "4", .report = "ended: signal 2\nleft: none\n"},
      {.signal = SIGTERM, .to = "pid", .threads = "4", .report = "ended: signal 15\nleft: none\n"},
      {.signal = SIGTERM, .to = "group", .threads = "1", .report = "ended: signal 15\nleft: none\n"},
      {.signal = SIGHUP, .to = "pid", .threads = "13", .report = "ended: signal 1\nleft: none\n"},
      {.signal = SIGHUP, .to = "group", .threads = "13", .report = "ended: signal 1\nleft: none\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.signal) + " to " + std::string(row.to) + ", threads " + std::string(row.threads));
    const Scratch scratch;
    // A hanging vrin is running (its Sandbox and group live) when the signal comes, and a
    // child of it holds its output pipes.
    const ProbeRun run = probe(scratch, {.fault = "hang",
                                         .leave = "group hold",
                                         .probe_args = {"--await", "1", "--signal", std::to_string(row.signal),
                                                        "--to", std::string(row.to)},
                                         .suite_args = {"--test-threads", std::string(row.threads)}});
    EXPECT_EQ(run.report, row.report) << run.suite_stderr;
    EXPECT_EQ(scratch.ready_marks().size(), 1u);
    EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
    // The suite blocks these signals in its threads and ignores SIGPIPE; vrin must not
    // inherit either.
    EXPECT_EQ(scratch.inherited_by_vrins(), (std::vector<std::string>{"blocked: 0", "ignored: 0"}));
  }
}

TEST(CleanExitTest, FailFastWithThirteenWorkersEndsTheCasesInFlight) {
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "fail-first",
                              .suite_args = {"-Z", "unstable-options", "--fail-fast", "--test-threads", "13"},
                              .env = {{"VCL_ENABLE_UNSTABLE", "1"}}});
  EXPECT_EQ(run.report, "ended: exit 101\nleft: none\n") << run.suite_stderr;
  EXPECT_NE(run.suite_stdout.find(" ... FAILED\n"), std::string::npos) << run.suite_stdout;
  // The cases in flight are neither awaited nor reported.
  EXPECT_NE(run.suite_stdout.find("\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"),
            std::string::npos)
      << run.suite_stdout;
  EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
}

TEST(CleanExitTest, ReaderClosingEarlyEndsWithTheErrorLineLeavingNothing) {
  const Scratch scratch;
  // The first vrin fails only once the reader is gone, so its report line meets a closed
  // pipe while the next case is starting its own vrin.
  const ProbeRun run = probe(scratch, {.fault = "fail-first",
                              .probe_args = {"--close-after", "10"},
                              .suite_args = {"--test-threads", "13"},
                              .env = {{"FAKE_VRIN_AWAIT_GO", "1"}}});
  EXPECT_EQ(run.report, "ended: exit 101\nleft: none\n") << run.suite_stderr;
  EXPECT_EQ(run.suite_stdout, "\nrunning 1");
  EXPECT_EQ(run.suite_stderr, "error: Broken pipe (os error 32)\n");
  EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
}

// The clean-up in a fresh process: what a case thread does after it must neither block the
// clean-up nor bring a Sandbox back.
class LiveWorkTest : public ::testing::Test {
 protected:
  std::string run(std::vector<std::string> args) {
    suite::CliCommand command(LIVE_WORK_CHILD.string(), {});
    for (const std::string& arg : args) command.add_arg(arg);
    command.set_env("TMPDIR", tmp_.path().string());
    suite::Result<suite::InvocationResult> result = command.run_and_capture();
    EXPECT_TRUE(result.ok());
    if (!result.ok()) return {};
    EXPECT_EQ(result.value().status.code(), 0) << result.value().stderr_bytes;
    return result.value().stdout_bytes;
  }

  test_support::TempDir tmp_{"vcl-live-tmp"};
};

TEST_F(LiveWorkTest, FixtureWritesAndSandboxesAfterTheCleanUpBlockAndRecreateNothing) {
  EXPECT_EQ(run({"after-clean-up"}),
            "root after clean-up: absent\n"
            "fixture write: blocked\n"
            "sandbox creation: blocked\n"
            "root at the end: absent\n");
  EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>());
}

TEST_F(LiveWorkTest, CleanUpAmidCasesMakingSandboxesLeavesNoneBehind) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(run({"race", "8"}), "raced\n");
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>());
  }
}

}  // namespace
