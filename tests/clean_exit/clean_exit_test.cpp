// Every early end of a run leaves nothing behind: the built suite is run against the fake vrin,
// hanging or failing, and signalled, stopped by fail-fast or left by its reader. Each run
// has a private TMPDIR that must be empty afterwards, and run_probe (a child subreaper that
// adopts every orphan) reports whether any process of the run is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::EnvChanges;

const fs::path PROBE = RUN_PROBE_EXE;
const fs::path LIVE_WORK_CHILD = LIVE_WORK_CHILD_EXE;
const fs::path WITHOUT_THREADS = WITHOUT_THREADS_EXE;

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

// What a probed run is asked to be: the fake vrin's behaviour, run_probe's and the suite's
// arguments, and what stands between this test and run_probe.
struct ProbeRequest {
  std::string fault;       // FAKE_VRIN_FAULT
  std::string leave = {};  // FAKE_VRIN_LEAVE
  std::vector<std::string> probe_args = {};
  std::vector<std::string> suite_args = {};
  EnvChanges env = {};
  bool without_threads = false;  // the suite runs where no thread can be created
  // Program and arguments that start run_probe (and so the suite) in their stead.
  std::vector<std::string> wrapper = {};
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

// Runs the suite under run_probe with the TMPDIR and marks of `scratch` (run_child leaves
// out every setting of the suite and the fake vrin that the test does not make).
ProbeRun probe(const Scratch& scratch, const ProbeRequest& request) {
  std::vector<std::string> command = request.wrapper;
  command.push_back(PROBE.string());
  command.insert(command.end(), {"--marks", scratch.marks.path().string()});
  command.insert(command.end(), request.probe_args.begin(), request.probe_args.end());
  command.emplace_back("--");
  if (request.without_threads) command.push_back(WITHOUT_THREADS.string());
  command.push_back(test_support::SUITE_EXE.string());
  command.insert(command.end(), request.suite_args.begin(), request.suite_args.end());
  EnvChanges env = {{"TMPDIR", scratch.tmp.path().string()},
                    {"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                    {"FAKE_VRIN_MARKS", scratch.marks.path().string()},
                    {"FAKE_VRIN_FAULT", request.fault},
                    {"FAKE_VRIN_LEAVE", request.leave}};
  env.insert(env.end(), request.env.begin(), request.env.end());
  const std::string program = command.front();
  command.erase(command.begin());
  const test_support::ChildRun run = test_support::run_child({.program = program, .args = command, .env = env});
  if (!run.started) return {};
  std::string report = run.out;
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
      {.signal = SIGQUIT, .to = "pid", .threads = "1", .report = "ended: signal 3\nleft: none\n"},
      {.signal = SIGQUIT, .to = "group", .threads = "4", .report = "ended: signal 3\nleft: none\n"},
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
    // The suite blocks these signals in its threads and ignores SIGPIPE and SIGXFSZ; vrin
    // must inherit neither.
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

// Kept sandboxes outlive an early end: the case that had failed before the run was
// interrupted or stopped keeps its sandbox and bundle; the cases in flight leave nothing.
TEST(CleanExitTest, EarlyEndsKeepOnlyTheSandboxesOfFinishedFailures) {
  struct Row {
    const char* name;
    std::vector<std::string> probe_args = {};
    std::vector<std::string> suite_args;
    const char* report;
  };
  const Row rows[] = {
      // The first case fails, the second hangs when the signal comes.
      {.name = "interrupted",
       .probe_args = {"--await", "2", "--signal", std::to_string(SIGTERM)},
       .suite_args = {"--test-threads", "1", "--exact", "multi_step_mismatch_emits_block_with_step_count",
                      "version_remind_rollback_round_trip"},
       .report = "ended: signal 15\nleft: none\n"},
      {.name = "fail-fast",
       .suite_args = {"-Z", "unstable-options", "--fail-fast", "--test-threads", "13"},
       .report = "ended: exit 101\nleft: none\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Scratch scratch;
    const ProbeRun run = probe(scratch, {.fault = "fail-first",
                                         .probe_args = row.probe_args,
                                         .suite_args = row.suite_args,
                                         .env = {{"VCL_KEEP_SANDBOX", "failed"}, {"VCL_ENABLE_UNSTABLE", "1"}}});
    EXPECT_EQ(run.report, row.report) << run.suite_stderr;
    std::vector<std::string> names = entries(scratch.tmp.path());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u) << run.suite_stdout;
    EXPECT_EQ(names[1], names[0] + ".rerun");
    EXPECT_EQ(test_support::read_file(scratch.tmp.path() / names[1] / "run-1" / "status"), "exit 1\n");
    EXPECT_EQ(test_support::listing(scratch.tmp.path() / names[1]), "run-1");
  }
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

// The help, command-line errors, listings and failures before the first case start no thread
// (nor anything else a run needs): they end as they always do where asking for a thread
// kills the process.
TEST(CleanExitTest, EarlyEndsStartNoThread) {
  struct Row {
    std::vector<std::string> args;
    EnvChanges env = {};
    int status;
  };
  const Row rows[] = {
      {.args = {"--help"}, .status = 0},
      {.args = {"--list"}, .status = 0},
      {.args = {"--list", "--format", "terse", "--ignored"}, .status = 0},
      {.args = {"--list", "--logfile", "/nonexistent/log"}, .status = 101},
      {.args = {"--bogus"}, .status = 101},
      {.args = {"--test-threads", "0"}, .status = 101},
      {.args = {"\xff"}, .status = 101},
      {.args = {}, .env = {{"VCL_TEST_THREADS", "many"}}, .status = 101},
      {.args = {}, .env = {{"VCL_CHILD_TIMEOUT", "soon"}}, .status = 101},
      {.args = {}, .env = {{"VCL_KEEP_SANDBOX", "yes"}}, .status = 101},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const std::string& arg : row.args) trace += arg + " ";
    for (const auto& [name, value] : row.env) trace += name + "=" + *value + " ";
    SCOPED_TRACE(trace);
    test_support::ChildRun runs[2];
    for (const bool guarded : {false, true}) {
      std::vector<std::string> args = row.args;
      if (guarded) args.insert(args.begin(), {"--kill", test_support::SUITE_EXE.string()});
      test_support::ChildRun& run = runs[guarded ? 1 : 0];
      run = test_support::run_child({.program = (guarded ? WITHOUT_THREADS : test_support::SUITE_EXE).string(),
                                     .args = args,
                                     .env = row.env});
      ASSERT_TRUE(run.started);
    }
    EXPECT_EQ(runs[1].code, row.status) << "signal " << runs[1].signal;
    EXPECT_EQ(runs[1].code, runs[0].code);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(test_support::normalise(runs[1].err), test_support::normalise(runs[0].err));
  }
}

// With no thread to spare, the interruption thread cannot start either: the run goes on, each
// case on the main thread, and reports as a run with one worker does.
TEST(CleanExitTest, WithoutAThreadToSpareTheRunReportsAsUsual) {
  const Scratch usual_scratch;
  const ProbeRun usual = probe(usual_scratch, {.fault = "", .suite_args = {"--test-threads", "1"}});
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "", .suite_args = {"--test-threads", "1"}, .without_threads = true});
  EXPECT_EQ(run.report, "ended: exit 0\nleft: none\n") << run.suite_stderr;
  EXPECT_NE(run.suite_stdout.find("\ntest result: ok. 13 passed; 0 failed;"), std::string::npos) << run.suite_stdout;
  EXPECT_EQ(test_support::normalise(run.suite_stdout), test_support::normalise(usual.suite_stdout));
  EXPECT_EQ(run.suite_stderr, usual.suite_stderr);
  EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
}

// ... and an interruption then ends it by the signal's default action, at once and without
// the clean-up: the hanging vrin (counted as its process group and as an adopted child) and
// its Sandbox stay behind.
TEST(CleanExitTest, WithoutAThreadToSpareAnInterruptionTakesTheDefaultAction) {
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "hang",
                                       // Nothing ends by itself: no need to wait long for it.
                                       .probe_args = {"--await", "1", "--signal", std::to_string(SIGTERM),
                                                      "--grace-ms", "200"},
                                       .suite_args = {"--test-threads", "4"},
                                       .without_threads = true});
  EXPECT_EQ(run.report, "ended: signal 15\nleft: 2\n") << run.suite_stderr;
  EXPECT_EQ(entries(scratch.tmp.path()).size(), 1u);
  EXPECT_EQ(scratch.inherited_by_vrins(), (std::vector<std::string>{"blocked: 0", "ignored: 0"}));
}

// A vrin that moves itself out of its process group (into the suite's, or into another) is
// still ended, at its time limit and on a signal, and nothing it started outlives the run.
TEST(CleanExitTest, AVrinThatLeavesItsGroupIsEndedAtItsLimitAndOnASignal) {
  for (const char* fault : {"hang-in-suite-group", "hang-in-new-group"}) {
    SCOPED_TRACE(fault);
    const std::string mark = test_support::new_run_mark();
    const auto marker = test_support::env_change(mark);
    const Scratch limited;
    const ProbeRun timed_out = probe(limited, {.fault = fault,
                                               .probe_args = {"--deadline-ms", "20000", "--grace-ms", "2000"},
                                               .suite_args = {"--exact", "first_install_silent_writes_sentinel"},
                                               .env = {{"VCL_CHILD_TIMEOUT", "1"}, marker}});
    EXPECT_EQ(timed_out.report, "ended: exit 101\nleft: none\n") << timed_out.suite_stderr;
    EXPECT_NE(timed_out.suite_stdout.find("\nvrin hook-idle subprocess: Custom { kind: TimedOut, error: \"vrin did "
                                          "not finish within 1 s\" }\n"),
              std::string::npos)
        << timed_out.suite_stdout;
    const Scratch signalled;
    const ProbeRun ended = probe(signalled, {.fault = fault,
                                             .probe_args = {"--await", "1", "--after-ms", "200", "--signal",
                                                            std::to_string(SIGTERM), "--deadline-ms", "20000",
                                                            "--grace-ms", "2000"},
                                             .suite_args = {"--test-threads", "4"},
                                             .env = {marker}});
    EXPECT_EQ(ended.report, "ended: signal 15\nleft: none\n") << ended.suite_stderr;
    EXPECT_EQ(test_support::processes_with_marker(mark), std::vector<pid_t>());
    EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
    EXPECT_EQ(entries(limited.tmp.path()), std::vector<std::string>());
    EXPECT_EQ(entries(signalled.tmp.path()), std::vector<std::string>());
  }
}

// Unset, the time limit is ten seconds: a hung vrin fails its case with the limit's message.
// (This test waits those ten seconds.)
TEST(CleanExitTest, UnsetTheTimeLimitIsTenSeconds) {
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "hang",
                                       .probe_args = {"--deadline-ms", "30000"},
                                       .suite_args = {"--exact", "version_remind_non_semver_exits_1"}});
  EXPECT_EQ(run.report, "ended: exit 101\nleft: none\n") << run.suite_stderr;
  EXPECT_NE(run.suite_stdout.find("\nvrin version-remind subprocess: Custom { kind: TimedOut, error: \"vrin did not "
                                  "finish within 10 s\" }\n"),
            std::string::npos)
      << run.suite_stdout;
}

// 0 is no limit: a vrin that takes longer than the default passes.
TEST(CleanExitTest, ZeroMeansNoTimeLimit) {
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "slow 10500",
                                       .probe_args = {"--deadline-ms", "30000"},
                                       .suite_args = {"--exact", "version_remind_non_semver_exits_1"},
                                       .env = {{"VCL_CHILD_TIMEOUT", "0"}}});
  EXPECT_EQ(run.report, "ended: exit 0\nleft: none\n") << run.suite_stdout << run.suite_stderr;
}

// The leak report with its pid and the fake's path made constant.
std::string without_pids(std::string text) {
  return test_support::normalise(
      std::move(text), {.texts = {{test_support::FAKE_VRIN.string(), "FAKE"}}, .patterns = {{"pid [0-9]+ ", "pid PID "}}});
}

// A process vrin started that still holds its standard output or error once vrin has exited
// is named as VCL_LEAK says; a daemon that let go of them is never named; in every mode it is
// ended and the case is judged on what vrin did.
TEST(CleanExitTest, ProcessesHoldingVrinsOutputsAreNamedAsTheLeakModeSays) {
  const std::string head = "vrin exited, but processes it started still hold its outputs: pid PID ";
  const std::string hazard = "; a host that reads vrin's output to its end would wait for them";
  struct Row {
    const char* leave;
    const char* held;  // what the report says is held; empty for none
  };
  const Row rows[] = {
      {"setsid stdout", "standard output"},
      {"setsid stderr", "standard error"},
      {"setsid hold", "standard output and standard error"},
      {"group hold", "standard output and standard error"},  // a background job of the hook
      {"setsid quiet", ""},
  };
  for (const Row& row : rows) {
    for (const char* mode : {"warn", "fail", "ignore", ""}) {
      SCOPED_TRACE(std::string(row.leave) + ", VCL_LEAK=" + mode);
      const Scratch scratch;
      EnvChanges env = {{"FAKE_VRIN_LEAVE_SECONDS", "30"}};
      if (*mode != '\0') env.emplace_back("VCL_LEAK", mode);
      const ProbeRun run = probe(scratch, {.fault = "",
                                           .leave = row.leave,
                                           .probe_args = {"--deadline-ms", "20000", "--grace-ms", "2000"},
                                           .suite_args = {"--exact", "first_install_silent_writes_sentinel"},
                                           .env = env});
      const std::string_view chosen = *mode == '\0' ? "warn" : mode;
      const bool named = *row.held != '\0' && chosen != "ignore";
      const std::string what = "\"FAKE hook-idle\" (" + std::string(row.held) + ")";
      if (!named) {
        EXPECT_EQ(run.report, "ended: exit 0\nleft: none\n") << run.suite_stdout;
        EXPECT_EQ(run.suite_stderr, "");
      } else if (chosen == "warn") {
        EXPECT_EQ(run.report, "ended: exit 0\nleft: none\n") << run.suite_stdout;
        EXPECT_EQ(without_pids(run.suite_stderr),
                  "warning: first_install_silent_writes_sentinel: " + head + what + hazard + "\n");
      } else {
        EXPECT_EQ(run.report, "ended: exit 101\nleft: none\n") << run.suite_stdout;
        EXPECT_EQ(run.suite_stderr,
                  "warning: first_install_silent_writes_sentinel: vrin hook-idle did not run to its end; it wrote "
                  "nothing on standard error\n" +
                      std::string(test_support::KEEP_SANDBOX_NOTE));
        std::string quoted = what;
        for (std::size_t at = 0; (at = quoted.find('"', at)) != std::string::npos; at += 2) quoted.insert(at, "\\");
        EXPECT_NE(without_pids(run.suite_stdout)
                      .find("\nvrin hook-idle subprocess: Custom { kind: ResourceBusy, error: \"" + head + quoted +
                            hazard + "\" }\n"),
                  std::string::npos)
            << run.suite_stdout;
      }
      EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
    }
  }
}

// What a left-over writes after vrin exited is not vrin's output: the case passes on vrin's
// own block decision, and the warning counts the left-over's bytes.
TEST(CleanExitTest, ALeftOverWritingAfterVrinExitedDoesNotChangeTheVerdict) {
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "",
                                       .leave = "setsid flood",
                                       .probe_args = {"--deadline-ms", "20000", "--grace-ms", "2000"},
                                       .suite_args = {"--exact", "block_reason_matches_reference_invariants"}});
  EXPECT_EQ(run.report, "ended: exit 0\nleft: none\n") << run.suite_stdout.substr(0, 2000);
  EXPECT_NE(run.suite_stdout.find("\ntest result: ok. 1 passed; 0 failed;"), std::string::npos)
      << run.suite_stdout.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(run.suite_stderr,
                                std::regex("\\(standard output and standard error\\); [1-9][0-9]* bytes came on "
                                           "standard output after it exited; a host")))
      << run.suite_stderr;
}

// A fork loop, each process in a session of its own, run where the process limit stops it
// from growing without end: every run's loop is ended whole, so later runs can start, and
// nothing of it is alive after the suite ended, also when a signal ends the suite. The limit
// counts every process of a user, so the run is made as an unprivileged user of its own.
TEST(CleanExitTest, AForkLoopUnderAProcessLimitIsEndedWhole) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/prlimit", X_OK) != 0) {
    GTEST_SKIP() << "needs root, setpriv and prlimit to run the suite as nobody under a process limit";
  }
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid",       "nobody",        "--regid",
                                              "nogroup",          "--clear-groups", "/usr/bin/prlimit", "--nproc=48",
                                              "--"};
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "SIGTERM" : "to its end");
    const Scratch scratch;
    for (const auto* dir : {&scratch.tmp, &scratch.marks}) fs::permissions(dir->path(), fs::perms::all);
    const std::string mark = test_support::new_run_mark();
    std::vector<std::string> probe_args = {"--deadline-ms", "60000", "--grace-ms", "2000"};
    if (signalled) probe_args.insert(probe_args.end(), {"--await", "3", "--signal", std::to_string(SIGTERM)});
    const ProbeRun run = probe(scratch, {.fault = "",
                                         .leave = "fork-loop quiet",
                                         .probe_args = probe_args,
                                         .suite_args = {"--test-threads", "1"},
                                         // Leak checking at a sanitized program's exit needs a
                                         // process of its own, which the full limit refuses.
                                         .env = {test_support::env_change(mark),
                                                 {"ASAN_OPTIONS", "detect_leaks=0"}},
                                         .wrapper = as_nobody});
    if (signalled) {
      EXPECT_EQ(run.report, "ended: signal 15\nleft: none\n") << run.suite_stdout << run.suite_stderr;
    } else {
      EXPECT_EQ(run.report, "ended: exit 0\nleft: none\n") << run.suite_stdout << run.suite_stderr;
      EXPECT_NE(run.suite_stdout.find("\ntest result: ok. 13 passed; 0 failed;"), std::string::npos)
          << run.suite_stdout;
    }
    EXPECT_EQ(test_support::processes_with_marker(mark), std::vector<pid_t>());
    EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
    EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
  }
}

// An interrupted run closes its report in its format before it ends by the signal: the cases
// in flight are failed, naming the signal, and the real readers take the document whole.
TEST(CleanExitTest, AnInterruptedRunFinishesItsReportInEachFormat) {
  const std::string named = "interrupted by SIGTERM";
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    SCOPED_TRACE(format);
    const Scratch scratch;
    // Three cases start; the first hangs, the others wait for the lock.
    const ProbeRun run = probe(scratch, {.fault = "hang",
                                         .probe_args = {"--await", "1", "--after-ms", "200", "--signal",
                                                        std::to_string(SIGTERM), "--deadline-ms", "20000"},
                                         .suite_args = {"-Z", "unstable-options", "--format", format,
                                                        "--test-threads", "3"},
                                         .env = {{"VCL_ENABLE_UNSTABLE", "1"}}});
    EXPECT_EQ(run.report, "ended: signal 15\nleft: none\n") << run.suite_stderr;
    // Nothing on standard error: interrupted cases are not the failures whose sandboxes a
    // later run could keep, so the note about keeping them does not follow.
    EXPECT_EQ(run.suite_stderr, "");
    EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
    const fs::path report = scratch.marks.path() / "stdout";
    const std::string_view kind = format;
    if (kind == "pretty" || kind == "terse") {
      std::size_t notes = 0;
      for (std::size_t at = 0; (at = run.suite_stdout.find("note: " + named + "\n", at)) != std::string::npos; ++at) {
        ++notes;
      }
      EXPECT_EQ(notes, 3u) << run.suite_stdout;
      EXPECT_NE(run.suite_stdout.find("\ntest result: FAILED. 0 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out;"),
                std::string::npos)
          << run.suite_stdout;
    } else if (kind == "json") {
      if (!test_support::found_in_path("jq")) GTEST_SKIP() << "jq not found (Debian package jq)";
      const test_support::ChildRun read = test_support::run_child(
          {.program = "jq",
           .args = {"-s", "-r", "([.[] | select(.type == \"test\" and .event == \"failed\") | .message] | join(\",\")), "
                                ".[-1].type + \" \" + .[-1].event + \" \" + (.[-1].failed | tostring)",
                    report.string()}});
      EXPECT_EQ(read.code, 0) << read.err;
      EXPECT_EQ(read.out, named + "," + named + "," + named + "\nsuite failed 3\n") << run.suite_stdout;
    } else {
      if (!test_support::found_in_path("xmllint")) GTEST_SKIP() << "xmllint not found (Debian package libxml2-utils)";
      const test_support::ChildRun valid = test_support::run_child(
          {.program = "xmllint", .args = {"--noout", "--schema", "tests/conformance/junit/junit-10.xsd", report.string()}});
      EXPECT_EQ(valid.code, 0) << valid.err << run.suite_stdout;
      if (test_support::run_child({.program = "/usr/bin/python3", .args = {"-c", "import junitparser"}}).code != 0) {
        GTEST_SKIP() << "junitparser not found for /usr/bin/python3 (Debian package python3-junitparser)";
      }
      const test_support::ChildRun read = test_support::run_child(
          {.program = "/usr/bin/python3",
           .args = {"-c",
                    "import sys\nfrom junitparser import JUnitXml\nfor s in JUnitXml.fromfile(sys.argv[1]):\n"
                    "    print(s.failures, sorted({r.message for c in s for r in c.result}))",
                    report.string()}});
      EXPECT_EQ(read.code, 0) << read.err;
      EXPECT_EQ(read.out, "3 ['" + named + "']\n") << run.suite_stdout;
    }
  }
}

// A report that cannot be finished (its reader stopped reading, the pipe is full) does not
// keep an interrupted run: it ends by the signal within the report's patience.
TEST(CleanExitTest, AnInterruptedRunWhoseReaderStoppedEndsAnyway) {
  const Scratch scratch;
  // Every case fails quoting megabytes of vrin's output; the signal comes once the main
  // thread is blocked writing them.
  const ProbeRun run = probe(scratch, {.fault = "flood",
                                       .probe_args = {"--stop-after", "0", "--await", "13", "--after-ms", "1000",
                                                      "--signal", std::to_string(SIGTERM), "--deadline-ms", "8000"},
                                       .suite_args = {"--test-threads", "13"}});
  EXPECT_EQ(run.report, "ended: signal 15\nleft: none\n") << run.suite_stderr;
  EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
}

// What a run of vrin leaves running, in the ways a plugin's background work detaches from the
// hook, each asked of the fake vrin through FAKE_VRIN_LEAVE.
struct LeftOver {
  const char* name;
  const char* leave;
  // The fault of the runs that are to pass: one that detaches late needs a vrin that is
  // still running when it does.
  const char* passing_fault = "";
};

const LeftOver LEFT_OVERS[] = {
    {.name = "InTheGroupHoldingTheOutputs", .leave = "group hold"},
    {.name = "InTheGroupQuiet", .leave = "group quiet"},
    {.name = "OwnSessionHoldingTheOutputs", .leave = "setsid hold"},
    {.name = "OwnSessionQuiet", .leave = "setsid quiet"},
    {.name = "DoubleForked", .leave = "double-fork hold"},
    {.name = "OwnProcessGroup", .leave = "new-group hold"},
    {.name = "DeafToTermHupAndInt", .leave = "setsid hold stubborn"},
    {.name = "TwentyAtOnce", .leave = "setsid hold count 20"},
    {.name = "DetachingAfterADelay", .leave = "setsid hold after 200", .passing_fault = "slow 500"},
};

void PrintTo(const LeftOver& left_over, std::ostream* out) { *out << left_over.name; }

class LeftOverTest : public ::testing::TestWithParam<LeftOver> {
 protected:
  // Runs the suite under run_probe, the fake vrin leaving `GetParam()` on every run, and
  // checks that the run ended as `ended` says, within seconds (a left-over lives a minute),
  // and that no process of the run is alive afterwards.
  ProbeRun run(const Scratch& scratch, const char* fault, std::vector<std::string> suite_args,
               std::string_view ended, std::vector<std::string> probe_args = {},
               EnvChanges env = {}) {
    const std::string mark = test_support::new_run_mark();
    env.push_back(test_support::env_change(mark));
    // Stalled after 60 s, and nothing may be left 2 s after the suite ended.
    probe_args.insert(probe_args.end(), {"--deadline-ms", "60000", "--grace-ms", "2000"});
    const ProbeRun probed = probe(scratch, {.fault = fault,
                                            .leave = GetParam().leave,
                                            .probe_args = std::move(probe_args),
                                            .suite_args = std::move(suite_args),
                                            .env = std::move(env)});
    EXPECT_EQ(probed.report, "ended: " + std::string(ended) + "\nleft: none\n") << probed.suite_stderr;
    EXPECT_EQ(test_support::processes_with_marker(mark), std::vector<pid_t>());
    EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
    EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
    return probed;
  }
};

TEST_P(LeftOverTest, OneCasePassesOnWhatVrinItselfDid) {
  const Scratch scratch;
  const ProbeRun probed =
      run(scratch, GetParam().passing_fault, {"--exact", "first_install_silent_writes_sentinel"}, "exit 0");
  EXPECT_NE(probed.suite_stdout.find("\ntest result: ok. 1 passed; 0 failed;"), std::string::npos)
      << probed.suite_stdout;
}

TEST_P(LeftOverTest, AFullRunWithSeveralWorkersPasses) {
  const Scratch scratch;
  const ProbeRun probed = run(scratch, GetParam().passing_fault, {"--test-threads", "4"}, "exit 0");
  EXPECT_NE(probed.suite_stdout.find("\ntest result: ok. 13 passed; 0 failed;"), std::string::npos)
      << probed.suite_stdout;
}

TEST_P(LeftOverTest, AHungVrinMeetsItsTimeLimitAsBefore) {
  const Scratch scratch;
  const ProbeRun probed = run(scratch, "hang", {"--exact", "first_install_silent_writes_sentinel"}, "exit 101", {},
                              {{"VCL_CHILD_TIMEOUT", "1"}});
  EXPECT_NE(probed.suite_stdout.find("\nvrin hook-idle subprocess: Custom { kind: TimedOut, error: \"vrin did not "
                                     "finish within 1 s\" }\n"),
            std::string::npos)
      << probed.suite_stdout;
}

TEST_P(LeftOverTest, SigtermWhileVrinRunsEndsEverything) {
  const Scratch scratch;
  // The signal comes once vrin runs and a late left-over has detached.
  run(scratch, "hang", {"--test-threads", "4"}, "signal 15",
      {"--await", "1", "--after-ms", "400", "--signal", std::to_string(SIGTERM)});
}

INSTANTIATE_TEST_SUITE_P(Styles, LeftOverTest, ::testing::ValuesIn(LEFT_OVERS),
                         [](const ::testing::TestParamInfo<LeftOver>& param_info) { return std::string(param_info.param.name); });

// The clean-up in a fresh process: what a case thread does after it must neither block the
// clean-up nor bring a Sandbox back.
class LiveWorkTest : public ::testing::Test {
 protected:
  // `env`: further "NAME=value" entries for the child.
  std::string run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    EnvChanges changes = {{"TMPDIR", tmp_.path().string()}};
    for (const std::string& entry : env) changes.push_back(test_support::env_change(entry));
    const test_support::ChildRun run =
        test_support::run_child({.program = LIVE_WORK_CHILD.string(), .args = std::move(args), .env = changes});
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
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

TEST_F(LiveWorkTest, RunsSideBySideEndEachOthersLeftOversButNeverALeader) {
  const std::string mark = test_support::new_run_mark();
  EXPECT_EQ(run({"side-by-side", test_support::FAKE_VRIN.string(), "6", "4"}, {mark}), "runs not ok: 0\n");
  EXPECT_EQ(test_support::processes_with_marker(mark), std::vector<pid_t>());
  EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
}

TEST_F(LiveWorkTest, CleanUpAmidCasesMakingSandboxesLeavesNoneBehind) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(run({"race", "8"}), "raced\n");
    EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>());
  }
}

}  // namespace
