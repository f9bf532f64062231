// Every early end of a run leaves nothing behind: the built suite is run against the fake vrin,
// hanging or failing, and signalled, stopped by fail-fast or left by its reader. Each run
// has a private TMPDIR that must be empty afterwards, and run_probe (a child subreaper that
// adopts every orphan) reports whether any process of the run is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "io/fd.hpp"
#include "suite/fixture.hpp"
#include "tests/support/as_nobody.hpp"
#include "tests/support/child.hpp"
#include "tests/support/env.hpp"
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
  std::string suite_stderr;  // without the containment notice
  std::string containment;   // the notice, where the suite says containment is weaker
};

// The words of VCL_TEST_SUITE_LAUNCHER, which start the suite in its stead under run_probe
// (tools/without_facility, to take a Linux facility away), or none.
std::vector<std::string> suite_launcher() {
  std::vector<std::string> words;
  std::istringstream in(test_support::get_env("VCL_TEST_SUITE_LAUNCHER").value_or(""));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Whether a run that left the left-overs `leave` (FAKE_VRIN_LEAVE) behind may end with some
// of them alive, as its containment notice says: those that detach from vrin's group where
// the suite cannot end them, and then only where it says so.
bool may_leave(const ProbeRun& run, std::string_view leave) {
  const bool detaches = !leave.starts_with("group");
  const bool holds = leave.find("hold") != std::string_view::npos;
  switch (test_support::detached_left_overs(run.containment)) {
    case test_support::Detached::ended: return false;
    case test_support::Detached::ended_if_holding: return detaches && !holds;
    case test_support::Detached::left: return detaches;
  }
  return false;
}

// The probe's report is `ended` with nothing left, or with some left where may_leave() says.
void expect_ended(const ProbeRun& run, std::string_view ended, std::string_view leave) {
  const std::string whole = "ended: " + std::string(ended) + "\nleft: none\n";
  if (run.report != whole && may_leave(run, leave)) {
    EXPECT_TRUE(run.report.starts_with("ended: " + std::string(ended) + "\nleft: ")) << run.report;
    // Counted by whoever compares backends: a left-over the notice said would stay.
    std::cout << "[ weaker   ] " << leave << ": " << run.report;
    return;
  }
  EXPECT_EQ(run.report, whole) << run.suite_stderr << run.containment;
}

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
  // run_probe, the suite and the vrins run from these copies where given.
  const test_support::NobodysCopies* copies = nullptr;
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
  const auto program = [&](const fs::path& path) { return request.copies ? (*request.copies)[path] : path.string(); };
  std::vector<std::string> command = request.wrapper;
  command.push_back(program(PROBE));
  command.insert(command.end(), {"--marks", scratch.marks.path().string()});
  command.insert(command.end(), request.probe_args.begin(), request.probe_args.end());
  command.emplace_back("--");
  if (request.without_threads) command.push_back(WITHOUT_THREADS.string());
  const std::vector<std::string> launcher = suite_launcher();
  command.insert(command.end(), launcher.begin(), launcher.end());
  command.push_back(program(test_support::SUITE_EXE));
  command.insert(command.end(), request.suite_args.begin(), request.suite_args.end());
  EnvChanges env = {{"TMPDIR", scratch.tmp.path().string()},
                    {"VCL_BIN_EXE_vrin", program(test_support::FAKE_VRIN)},
                    {"FAKE_VRIN_MARKS", scratch.marks.path().string()},
                    {"FAKE_VRIN_FAULT", request.fault},
                    {"FAKE_VRIN_LEAVE", request.leave}};
  env.insert(env.end(), request.env.begin(), request.env.end());
  if (request.copies) env.emplace_back("FAKE_VRIN_REAL", program(test_support::BUNDLED_VRIN));
  const std::string first = command.front();
  command.erase(command.begin());
  const test_support::ChildRun run = test_support::run_child({.program = first, .args = command, .env = env});
  if (!run.started) return {};
  std::string report = run.out;
  report.erase(std::min(report.size(), report.find("gone-after-ms:")));
  std::string err = test_support::read_file(scratch.marks.path() / "stderr").value_or("");
  std::string containment = test_support::take_containment_notice(err);
  return {report, test_support::read_file(scratch.marks.path() / "stdout").value_or(""), std::move(err),
          std::move(containment)};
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

// The built suite run to its end against the bundled vrin, with TMPDIR `tmp`.
test_support::ChildRun run_suite_in(const fs::path& tmp, std::vector<std::string> args, EnvChanges env = {}) {
  env.insert(env.begin(), {{"TMPDIR", tmp.string()}, {"VCL_BIN_EXE_vrin", test_support::BUNDLED_VRIN.string()}});
  return test_support::run_child({.program = test_support::SUITE_EXE.string(),
                                  .args = std::move(args),
                                  .env = std::move(env),
                                  .time_limit = std::chrono::seconds(60)});
}

const std::vector<std::string> ONE_CASE = {"--exact", "no_perch_skips_emission"};

// The notice of a sweep that removed one sandbox of `tmp` (the age in seconds made "N").
std::string removal_notices(const std::string& err, const fs::path& tmp) {
  std::string text = std::regex_replace(err, std::regex("made [0-9]+ (s|min) ago"), "made N $1 ago");
  return std::regex_replace(text, std::regex(tmp.string() + "/\\.tmp[A-Za-z0-9]{6}"), "$TMPDIR/.tmpXXXXXX");
}

const std::string SWEPT = "warning: removed the sandbox $TMPDIR/.tmpXXXXXX of a run that ended without removing it, "
                          "made N s ago\n";

// SIGKILL, which no code of the suite sees: the vrin in flight is ended at once, and with it
// what stayed in its group (a child of it holds its outputs): nothing is left a second later.
// Its sandbox stays, with its lock file, until the next run in that TMPDIR removes both, in
// one notice; the run after that finds nothing to say.
TEST(CleanExitTest, SigkillOfTheSuiteEndsTheVrinInFlightAtOnceAndTheNextRunSweeps) {
  for (const char* to : {"pid", "group"}) {
    SCOPED_TRACE(to);
    const Scratch scratch;
    const ProbeRun run = probe(scratch, {.fault = "hang",
                                         .leave = "group hold",
                                         .probe_args = {"--await", "1", "--signal", std::to_string(SIGKILL), "--to",
                                                        to, "--grace-ms", "1000"},
                                         .suite_args = {"--test-threads", "4"}});
    EXPECT_EQ(run.report, "ended: signal 9\nleft: none\n") << run.suite_stderr;
    EXPECT_EQ(scratch.ready_marks().size(), 1u);
    const std::vector<std::string> left = entries(scratch.tmp.path());
    ASSERT_EQ(left.size(), 2u);
    const std::string sandbox = std::min(left[0], left[1]);
    EXPECT_EQ(std::max(left[0], left[1]), sandbox + ".lock");

    const test_support::ChildRun next = run_suite_in(scratch.tmp.path(), ONE_CASE);
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_EQ(removal_notices(next.err, scratch.tmp.path()), SWEPT);
    EXPECT_NE(next.err.find(sandbox), std::string::npos) << next.err;
    EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
    EXPECT_EQ(run_suite_in(scratch.tmp.path(), ONE_CASE).err, "");
  }
}

// A run started beside a live one in the same TMPDIR leaves the live one's sandbox alone
// (its lock is held), and both end clean: the second passes without a word on standard
// error, the first, signalled once the second's vrin has run, removes its own sandbox.
TEST(CleanExitTest, ARunBesideALiveOneLeavesItsSandboxAlone) {
  const Scratch scratch;
  ProbeRun first;
  // The first run's vrin hangs; the probe signals it once the second run's vrin has left its
  // mark too.
  std::thread beside([&] {
    first = probe(scratch, {.fault = "hang", .probe_args = {"--await", "2", "--signal", std::to_string(SIGTERM)}});
  });
  while (scratch.ready_marks().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<std::string> live = entries(scratch.tmp.path());
  const test_support::ChildRun second =
      run_suite_in(scratch.tmp.path(), ONE_CASE, {{"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                                                  {"FAKE_VRIN_MARKS", scratch.marks.path().string()}});
  beside.join();
  EXPECT_EQ(live.size(), 2u);
  EXPECT_EQ(second.code, 0) << second.out;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(first.report, "ended: signal 15\nleft: none\n") << first.suite_stderr;
  EXPECT_EQ(first.suite_stderr, "");
  EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
}

// Kept sandboxes stay with their bundles: those of a run's failed or kept cases (their lock
// files go when they are kept), and those of a run that was killed while keeping (a case it
// did not finish is not one that passed): the next run removes only that run's lock file.
TEST(CleanExitTest, KeptSandboxesOutliveTheNextRun) {
  const Scratch kept;
  EXPECT_EQ(run_suite_in(kept.tmp.path(), ONE_CASE, {{"VCL_KEEP_SANDBOX", "all"}}).code, 0);
  const std::vector<std::string> after_kept = entries(kept.tmp.path());
  EXPECT_EQ(after_kept.size(), 2u);
  for (const std::string& name : after_kept) EXPECT_EQ(name.find(".lock"), std::string::npos) << name;

  const Scratch killed;
  const ProbeRun run = probe(killed, {.fault = "hang",
                                      .probe_args = {"--await", "1", "--signal", std::to_string(SIGKILL)},
                                      .suite_args = ONE_CASE,
                                      .env = {{"VCL_KEEP_SANDBOX", "failed"}}});
  EXPECT_EQ(run.report, "ended: signal 9\nleft: none\n");
  std::vector<std::string> after_killed = entries(killed.tmp.path());
  std::sort(after_killed.begin(), after_killed.end());
  ASSERT_EQ(after_killed.size(), 3u);
  EXPECT_EQ(after_killed[1], after_killed[0] + ".lock");
  EXPECT_EQ(after_killed[2], after_killed[0] + ".rerun");

  for (const Scratch* scratch : {&kept, &killed}) {
    std::vector<std::string> before = entries(scratch->tmp.path());
    std::erase_if(before, [](const std::string& name) { return name.ends_with(".lock"); });
    std::sort(before.begin(), before.end());
    const test_support::ChildRun next = run_suite_in(scratch->tmp.path(), ONE_CASE);
    EXPECT_EQ(next.err, "");
    std::vector<std::string> after = entries(scratch->tmp.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

// A lock file of the suite, with the record its runs write, for the sandbox `root`.
void write_lock_file(const fs::path& root, const std::string& extra = "") {
  ASSERT_TRUE(test_support::write_file(root.string() + ".lock", std::string(suite::SANDBOX_LOCK_RECORD) + "pid 1\n" + extra));
}

// What a sweep touches in the temporary directory, and what it leaves: lock files of dead
// runs go with their sandboxes (a symbolic link goes as the link, a sandbox that is a mount
// point stays, named), everything else stays as it was, each sandbox removed named once.
TEST(CleanExitTest, TheSweepRemovesOnlyWhatDeadRunsLeft) {
  const Scratch scratch;
  const fs::path tmp = scratch.tmp.path();
  const fs::path outside = scratch.marks.path() / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(test_support::write_file(outside / "file", "outside\n"));
  // Dead runs' sandboxes: one with what its owner must open up first, one a link out.
  fs::create_directories(tmp / ".tmpDead01" / "sealed" / "inner");
  ASSERT_TRUE(test_support::write_file(tmp / ".tmpDead01" / "sealed" / "inner" / "file", "left\n"));
  fs::permissions(tmp / ".tmpDead01" / "sealed", fs::perms::none);
  write_lock_file(tmp / ".tmpDead01");
  fs::create_directory_symlink(outside, tmp / ".tmpLink01");
  write_lock_file(tmp / ".tmpLink01");
  // A lock file whose sandbox is gone already.
  write_lock_file(tmp / ".tmpGone01");
  // What stays: another program's directory of the same pattern, with a lock file that is
  // not the suite's too; a live run's, its lock held; a run's that kept its sandboxes.
  fs::create_directories(tmp / ".tmpForeig");
  ASSERT_TRUE(test_support::write_file(tmp / ".tmpForeig" / "file", "foreign\n"));
  fs::create_directories(tmp / ".tmpOther1");
  ASSERT_TRUE(test_support::write_file(tmp / ".tmpOther1.lock", "another program's lock\n"));
  fs::create_directories(tmp / ".tmpHeld01");
  write_lock_file(tmp / ".tmpHeld01");
  const io::UniqueFd held(::open((tmp / ".tmpHeld01.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  fs::create_directories(tmp / ".tmpKept01");
  fs::create_directories(tmp / ".tmpKept01.rerun");
  write_lock_file(tmp / ".tmpKept01", "keep\n");
  std::vector<std::string> stays = {".tmpForeig", ".tmpHeld01", ".tmpHeld01.lock", ".tmpKept01",
                                    ".tmpKept01.rerun", ".tmpOther1", ".tmpOther1.lock"};
  // Another user's: a dead run's lock file and sandbox, and a sandbox of another user
  // beside a lock file of this one's.
  if (::geteuid() == 0) {
    for (const char* name : {".tmpUser01", ".tmpUser02"}) {
      fs::create_directories(tmp / name);
      ASSERT_TRUE(test_support::write_file(tmp / name / "file", "another user's\n"));
      write_lock_file(tmp / name);
      ASSERT_EQ(::chown((tmp / name).c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown((tmp / name / "file").c_str(), 65534, 65534), 0);
      stays.insert(stays.end(), {name, std::string(name) + ".lock"});
    }
    ASSERT_EQ(::chown((tmp / ".tmpUser01.lock").c_str(), 65534, 65534), 0);
  }
  std::sort(stays.begin(), stays.end());

  const test_support::ChildRun run = run_suite_in(tmp, ONE_CASE);
  EXPECT_EQ(run.code, 0) << run.out;
  std::vector<std::string> notices;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) notices.push_back(line);
  std::sort(notices.begin(), notices.end());
  const std::string prefix = "warning: removed the sandbox " + tmp.string();
  const std::string suffix = " of a run that ended without removing it, made N s ago";
  std::vector<std::string> normalised;
  for (const std::string& line : notices) {
    normalised.push_back(std::regex_replace(line, std::regex("made [0-9]+ s ago"), "made N s ago"));
  }
  EXPECT_EQ(normalised, (std::vector<std::string>{prefix + "/.tmpDead01" + suffix, prefix + "/.tmpLink01" + suffix}));
  std::vector<std::string> left = entries(tmp);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, stays);
  EXPECT_EQ(test_support::read_file(outside / "file"), "outside\n");
  EXPECT_EQ(test_support::read_file(tmp / ".tmpForeig" / "file"), "foreign\n");
}

// A TMPDIR whose name holds a line feed: each notice that names it is one line, the line
// feed shown escaped, the problem's path as the sandbox's.
TEST(CleanExitTest, ANoticeNamingATmpdirWithALineFeedIsOneLine) {
  const Scratch scratch;
  const fs::path tmp = scratch.tmp.path() / "line\nfeed";
  fs::create_directories(tmp / ".tmpDead01");
  write_lock_file(tmp / ".tmpDead01");
  const bool mounts = ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
  if (mounts) {
    fs::create_directories(tmp / ".tmpInner1" / "mnt");
    write_lock_file(tmp / ".tmpInner1");
  }
  const std::string script = mounts ? "cd \"$1\" && mount -t tmpfs none .tmpInner1/mnt && \"$2\" --exact "
                                      "no_perch_skips_emission >/dev/null"
                                    : "\"$2\" --exact no_perch_skips_emission >/dev/null";
  const test_support::ChildRun run = test_support::run_child(
      {.program = mounts ? "unshare" : "/bin/sh",
       .args = mounts ? std::vector<std::string>{"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                                                 tmp.string(), test_support::SUITE_EXE.string()}
                      : std::vector<std::string>{"-c", script, "sh", tmp.string(), test_support::SUITE_EXE.string()},
       .env = {{"TMPDIR", tmp.string()}, {"VCL_BIN_EXE_vrin", test_support::BUNDLED_VRIN.string()}},
       .time_limit = std::chrono::seconds(60)});
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string shown = scratch.tmp.path().string() + "/line\\nfeed";
  std::vector<std::string> notices;
  std::istringstream lines(std::regex_replace(run.err, std::regex("made [0-9]+ s ago"), "made N s ago"));
  for (std::string line; std::getline(lines, line);) notices.push_back(line);
  std::sort(notices.begin(), notices.end());
  std::vector<std::string> expected = {"warning: removed the sandbox " + shown +
                                       "/.tmpDead01 of a run that ended without removing it, made N s ago"};
  if (mounts) {
    expected.push_back("warning: the sandbox " + shown + "/.tmpInner1 of a run that ended without removing it, " +
                       "made N s ago, was not removed whole: `" + shown + "/.tmpInner1/mnt` is a mount point, left alone");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(notices, expected);
}

// A dead run's sandbox that is itself a mount point is left alone, its contents too, and
// named; so is a mount point inside one, and the rest of that sandbox goes.
TEST(CleanExitTest, TheSweepEntersNoOtherMount) {
  if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and unshare -m to mount in a private namespace";
  }
  const Scratch scratch;
  const fs::path tmp = scratch.tmp.path();
  for (const char* name : {".tmpMount1", ".tmpInner1"}) {
    fs::create_directories(tmp / name);
    write_lock_file(tmp / name);
  }
  fs::create_directories(tmp / ".tmpInner1" / "mnt");
  ASSERT_TRUE(test_support::write_file(tmp / ".tmpInner1" / "file", "goes\n"));
  // Mounted, filled, swept and looked at in one private namespace: the mounts end with it.
  const std::string script =
      "cd \"$1\" && mount -t tmpfs none .tmpMount1 && mount -t tmpfs none .tmpInner1/mnt && "
      "echo kept >.tmpMount1/file && echo kept >.tmpInner1/mnt/file && "
      "\"$2\" --exact no_perch_skips_emission >/dev/null && cat .tmpMount1/file .tmpInner1/mnt/file && "
      "ls -A . .tmpInner1";
  const test_support::ChildRun run = test_support::run_child(
      {.program = "unshare",
       .args = {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", tmp.string(),
                test_support::SUITE_EXE.string()},
       .env = {{"TMPDIR", tmp.string()}, {"VCL_BIN_EXE_vrin", test_support::BUNDLED_VRIN.string()}},
       .time_limit = std::chrono::seconds(60)});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "kept\nkept\n.:\n.tmpInner1\n.tmpMount1\n\n.tmpInner1:\nmnt\n");
  std::vector<std::string> notices;
  std::istringstream lines(std::regex_replace(run.err, std::regex("made [0-9]+ s ago"), "made N s ago"));
  for (std::string line; std::getline(lines, line);) notices.push_back(line);
  std::sort(notices.begin(), notices.end());
  const std::string what = " of a run that ended without removing it, made N s ago, was not removed whole: `";
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "warning: the sandbox " + tmp.string() + "/.tmpInner1" + what + tmp.string() +
                             "/.tmpInner1/mnt` is a mount point, left alone",
                         "warning: the sandbox " + tmp.string() + "/.tmpMount1" + what + tmp.string() +
                             "/.tmpMount1` is a mount point, left alone"}));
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
// the clean-up: the hanging vrin ends with it (its parent-death signal), its Sandbox and the
// Sandbox's lock file stay behind, for the next run in that TMPDIR to remove.
TEST(CleanExitTest, WithoutAThreadToSpareAnInterruptionTakesTheDefaultAction) {
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "hang",
                                       // Nothing ends by itself: no need to wait long for it.
                                       .probe_args = {"--await", "1", "--signal", std::to_string(SIGTERM),
                                                      "--grace-ms", "200"},
                                       .suite_args = {"--test-threads", "4"},
                                       .without_threads = true});
  EXPECT_EQ(run.report, "ended: signal 15\nleft: none\n") << run.suite_stderr;
  EXPECT_EQ(entries(scratch.tmp.path()).size(), 2u);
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
    // The new group's leader is a quiet child of vrin's: a left-over that detached.
    const std::string_view left_over = std::string_view(fault) == "hang-in-new-group" ? "new-group quiet" : "group quiet";
    expect_ended(timed_out, "exit 101", left_over);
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
    expect_ended(ended, "signal 15", left_over);
    EXPECT_EQ(test_support::processes_with_marker(mark), std::vector<pid_t>());
    EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
    EXPECT_EQ(entries(limited.tmp.path()), std::vector<std::string>());
    EXPECT_EQ(entries(signalled.tmp.path()), std::vector<std::string>());
  }
}

// What containment the suite lacks is said once per run, as the first line on standard
// error, and only where it lacks something: never on a Linux with every facility.
TEST(CleanExitTest, WeakerContainmentIsSaidOncePerRunAndOnlyWhereItIs) {
  const Scratch scratch;
  const ProbeRun run = probe(scratch, {.fault = "", .probe_args = {"--deadline-ms", "20000"},
                                       .suite_args = {"--test-threads", "4"}});
  EXPECT_EQ(run.report, "ended: exit 0\nleft: none\n") << run.suite_stderr;
  std::string rest = run.suite_stderr;
  EXPECT_EQ(test_support::take_containment_notice(rest), "") << "said twice";
  EXPECT_EQ(run.suite_stderr, "");
#ifdef VCL_BACKEND_POSIX
  EXPECT_EQ(run.containment,
            "this system has no reaper of orphans and no process table: processes that hold vrin's outputs cannot be "
            "named, and left-overs that detach from vrin's group cannot be ended");
#else
  if (suite_launcher().empty()) {
    EXPECT_EQ(run.containment, "");
  }
#endif
}

// Each facility a restricted Linux takes away is named once on standard error, with what is
// weaker (nothing where the fallback holds whole); the cases pass all the same.
TEST(CleanExitTest, EachMissingFacilityIsNamedOnceAndTheCasesPass) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "the Linux facilities: the Linux backend's";
#endif
  const std::string subreaper =
      "the child subreaper is refused here: left-overs that detach from vrin's group cannot be ended unless they hold "
      "its outputs";
  const struct {
    const char* facility;
    std::string notice;
  } rows[] = {
      {"pidfd", ""},
      {"pidfd-sigsys", ""},
      {"subreaper", subreaper},
      {"death-signal",
       "the parent-death signal is refused here: when the suite is killed outright, only its watchdog ends the vrin in "
       "flight"},
      {"prctl", subreaper},
      {"proc",
       "/proc cannot be read here: processes that hold vrin's outputs cannot be named, and left-overs that detach from "
       "vrin's group cannot be ended"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.facility);
    const test_support::TempDir tmp{"vcl-clean-tmp"};
    const test_support::ChildRun run = test_support::run_child(
        {.program = VCL_BINARY_DIR "/without_facility",
         .args = {row.facility, test_support::SUITE_EXE.string(), "--test-threads", "4"},
         .env = {{"TMPDIR", tmp.path().string()}, {"VCL_BIN_EXE_vrin", test_support::BUNDLED_VRIN.string()}},
         .time_limit = std::chrono::seconds(120)});
    if (run.code == 2 && std::string_view(row.facility) == "proc") continue;  // no mount namespace here
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("test result: ok. 13 passed"), std::string::npos) << run.out;
    EXPECT_EQ(run.containment, row.notice) << "said twice: " << run.err;
    EXPECT_EQ(run.err, "");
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
  const std::string head = "vrin exited, but processes it started still hold its outputs";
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
      // Where the system does not tell who holds a pipe, the run says so.
      const bool no_proc = run.containment.starts_with("/proc cannot be read");
      const std::string what =
          !test_support::holders_unnamed(run.containment)
              ? ": pid PID \"FAKE hook-idle\" (" + std::string(row.held) + ")"
              : std::string(", and they cannot be listed here: ") +
                    (no_proc ? "/proc cannot be read (No such file or directory)"
                             : "this system does not tell which processes hold a pipe");
      if (!named) {
        expect_ended(run, "exit 0", row.leave);
        EXPECT_EQ(run.suite_stderr, "");
      } else if (chosen == "warn") {
        expect_ended(run, "exit 0", row.leave);
        EXPECT_EQ(without_pids(run.suite_stderr),
                  "warning: first_install_silent_writes_sentinel: " + head + what + hazard + "\n");
      } else {
        expect_ended(run, "exit 101", row.leave);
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
  const std::string held = test_support::holders_unnamed(run.containment)
                               ? "(this system does not tell which processes hold a pipe|/proc cannot be read \\([^)]*\\))"
                               : "\\(standard output and standard error\\)";
  EXPECT_TRUE(std::regex_search(
      run.suite_stderr,
      // Where the exit is seen late (no pidfds), what the pipe held by then may be the left-over's.
      std::regex(held + "(; [0-9]+ bytes? arrived on standard (output|error) while a left-over held it, and may be "
                        "the left-over's, not vrin's)*; [1-9][0-9]* bytes came on standard output after it exited; a host")))
      << run.suite_stderr;
}

// A user id that no account names and no process has, for a run that is to be the only one
// of its user: from 65000-65533, which Debian reserves and never gives out, starting at one
// this process's id picks (runs of this test side by side start apart). Other tests run as
// nobody, so a shared user would not do.
std::optional<uid_t> unused_user_id() {
  std::vector<uid_t> taken;
  for (const pid_t pid : test_support::all_processes()) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0) taken.push_back(info.st_uid);
  }
  constexpr uid_t first = 65000;
  constexpr uid_t count = 534;
  for (uid_t step = 0; step < count; ++step) {
    const uid_t uid = first + (static_cast<uid_t>(::getpid()) + step) % count;
    if (::getpwuid(uid) == nullptr && std::find(taken.begin(), taken.end(), uid) == taken.end()) return uid;
  }
  return std::nullopt;
}

// A fork loop, each process in a session of its own, run where the process limit stops it
// from growing without end: every run's loop is ended whole, so later runs can start, and
// nothing of it is alive after the suite ended, also when a signal ends the suite. The limit
// counts every process of a user, so the run is made as an unprivileged user of its own.
TEST(CleanExitTest, AForkLoopUnderAProcessLimitIsEndedWhole) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/prlimit", X_OK) != 0) {
    GTEST_SKIP() << "needs root, setpriv and prlimit to run the suite as a user of its own under a process limit";
  }
  // A loop that forks into sessions of its own is ended only by a reaper; elsewhere it would
  // take every process the user may have.
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "no reaper of what detaches from vrin's group in the posix build";
#endif
  if (!suite_launcher().empty()) GTEST_SKIP() << "the suite runs under a launcher that may take its reaper away";
  const test_support::NobodysCopies copies(
      {PROBE, test_support::SUITE_EXE, test_support::FAKE_VRIN, test_support::BUNDLED_VRIN});
  if (!copies.unreachable().empty()) GTEST_SKIP() << "nobody cannot reach " << copies.unreachable();
  // Not nobody itself but a user of this test's own, with nobody's rights: the limit counts
  // every process of the user, and other tests may run as nobody meanwhile.
  const std::optional<uid_t> uid = unused_user_id();
  ASSERT_TRUE(uid) << "every user id from 65000 to 65533 is in use";
  const std::string id = std::to_string(*uid);
  const std::vector<std::string> as_own_user = {"/usr/bin/setpriv", "--reuid=" + id,   "--regid=" + id,
                                              "--clear-groups",   "/usr/bin/prlimit", "--nproc=48",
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
                                         .wrapper = as_own_user,
                                         .copies = &copies});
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
// that ran before it are reported as they ended, the one holding ENV_LOCK is failed, naming
// the signal, and those still waiting for the lock are left out as cases that never started.
// Every count agrees with what the report lists, and the real readers take the document whole.
TEST(CleanExitTest, AnInterruptedRunFinishesItsReportInEachFormat) {
  const std::string named = "interrupted by SIGTERM";
  std::set<std::string> missing;  // readers not found
  struct Row {
    const char* label;
    const char* threads;
    EnvChanges env;
    const char* await;  // the runs of vrin up to the one that hangs
    std::size_t passed;
  };
  const Row rows[] = {
      // Thirteen start at once; the first to take the lock hangs, twelve wait for it.
      {.label = "thirteen workers", .threads = "13", .env = {}, .await = "1", .passed = 0},
      // One at a time, in the table's order: the twelfth case hangs (the fourth runs vrin
      // twice), the thirteenth never starts.
      {.label = "one worker",
       .threads = "1",
       .env = {{"FAKE_VRIN_ON", "version-remind 1.10.9"}},
       .await = "13",
       .passed = 11},
  };
  for (const Row& row : rows) {
    for (const char* format : {"pretty", "terse", "json", "junit"}) {
      SCOPED_TRACE(std::string(row.label) + ", " + format);
      const Scratch scratch;
      EnvChanges env = {{"VCL_ENABLE_UNSTABLE", "1"}};
      env.insert(env.end(), row.env.begin(), row.env.end());
      const ProbeRun run = probe(scratch, {.fault = "hang",
                                           .probe_args = {"--await", row.await, "--after-ms", "200", "--signal",
                                                          std::to_string(SIGTERM), "--deadline-ms", "20000"},
                                           .suite_args = {"-Z", "unstable-options", "--format", format,
                                                          "--test-threads", row.threads},
                                           .env = env});
      EXPECT_EQ(run.report, "ended: signal 15\nleft: none\n") << run.suite_stderr;
      // Nothing on standard error: interrupted cases are not the failures whose sandboxes a
      // later run could keep, so the note about keeping them does not follow.
      EXPECT_EQ(run.suite_stderr, "");
      EXPECT_EQ(entries(scratch.tmp.path()), std::vector<std::string>());
      const fs::path report = scratch.marks.path() / "stdout";
      const std::string_view kind = format;
      const std::string passed = std::to_string(row.passed);
      if (kind == "pretty" || kind == "terse") {
        std::size_t notes = 0;
        for (std::size_t at = 0; (at = run.suite_stdout.find("note: " + named + "\n", at)) != std::string::npos;
             ++at) {
          ++notes;
        }
        EXPECT_EQ(notes, 1u) << run.suite_stdout;
        EXPECT_NE(run.suite_stdout.find("\ntest result: FAILED. " + passed +
                                        " passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;"),
                  std::string::npos)
            << run.suite_stdout;
      } else if (kind == "json") {
        if (!test_support::found_in_path("jq")) {
          missing.insert("jq (Debian package jq)");
          continue;
        }
        // The failures' messages; the suite line's event and counts; the results listed.
        const test_support::ChildRun read = test_support::run_child(
            {.program = "jq",
             .args = {"-s", "-r",
                      "([.[] | select(.type == \"test\" and .event == \"failed\") | .message] | join(\",\")), "
                      "(.[-1] | \"\\(.type) \\(.event) \\(.passed) \\(.failed) \\(.ignored)\"), "
                      "([.[] | select(.type == \"test\" and .event != \"started\")] | length)",
                      report.string()}});
        EXPECT_EQ(read.code, 0) << read.err;
        EXPECT_EQ(read.out, named + "\nsuite failed " + passed + " 1 0\n" + std::to_string(row.passed + 1) + "\n")
            << run.suite_stdout;
      } else {
        if (!test_support::found_in_path("xmllint")) {
          missing.insert("xmllint (Debian package libxml2-utils)");
          continue;
        }
        const test_support::ChildRun valid = test_support::run_child(
            {.program = "xmllint",
             .args = {"--noout", "--schema", "tests/conformance/junit/junit-10.xsd", report.string()}});
        EXPECT_EQ(valid.code, 0) << valid.err << run.suite_stdout;
        const test_support::ChildRun counts = test_support::run_child(
            {.program = "xmllint",
             .args = {"--xpath",
                      "concat(//testsuite/@tests, ' ', count(//testcase), ' ', //testsuite/@failures, ' ', "
                      "count(//testcase/failure))",
                      report.string()}});
        EXPECT_EQ(counts.code, 0) << counts.err;
        const std::string listed = std::to_string(row.passed + 1);
        // Some versions of xmllint end a string result with a line feed.
        EXPECT_EQ(counts.out.substr(0, counts.out.find_last_not_of('\n') + 1), listed + " " + listed + " 1 1")
            << run.suite_stdout;
        if (test_support::run_child({.program = "/usr/bin/python3", .args = {"-c", "import junitparser"}}).code != 0) {
          missing.insert("junitparser for /usr/bin/python3 (Debian package python3-junitparser)");
          continue;
        }
        const test_support::ChildRun read = test_support::run_child(
            {.program = "/usr/bin/python3",
             .args = {"-c",
                      "import sys\nfrom junitparser import JUnitXml\nfor s in JUnitXml.fromfile(sys.argv[1]):\n"
                      "    print(s.tests, s.failures, sorted({r.message for c in s for r in c.result}))",
                      report.string()}});
        EXPECT_EQ(read.code, 0) << read.err;
        EXPECT_EQ(read.out, listed + " 1 ['" + named + "']\n") << run.suite_stdout;
      }
    }
  }
  // A reader that is missing leaves out its checks only, and says so at the end.
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    GTEST_SKIP() << "not found: " << names;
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
    expect_ended(probed, ended, GetParam().leave);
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
  const std::string out = run({"side-by-side", test_support::FAKE_VRIN.string(), "6", "4"}, {mark});
  if (out == "cannot adopt orphans\n") {
    EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
    GTEST_SKIP() << "no reaper of orphans in this build or on this system";
  }
  EXPECT_EQ(out, "runs not ok: 0\n");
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
