// The supervision touches only its own and says what it cannot see: the built suite against
// vrins (tests/clean_exit/helpers/supervision_faults.cpp) that leave what a real one might,
// started as a shell, a container or an unprivileged user would start it.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ChildRun;
using test_support::EnvChanges;

const std::string FAULTS = SUPERVISION_FAULTS_EXE;
const std::string SUITE = test_support::SUITE_EXE.string();
const std::string WITHOUT_PIDFDS = (fs::path(VCL_BINARY_DIR) / "tests/suite/without_pidfds").string();
// An unprivileged user of its own, not nobody: tests that run as nobody under a process
// limit count every process of that user.
const std::string UNPRIVILEGED = "/usr/bin/setpriv --reuid 61231 --regid 61231 --clear-groups ";

// A directory everyone may use, for a suite run unprivileged.
struct OpenDir {
  test_support::TempDir dir{"vcl-supervision"};
  OpenDir() { fs::permissions(dir.path(), fs::perms::all); }
  std::string path() const { return dir.path().string(); }
};

// Runs `script` with /bin/sh, the suite's TMPDIR in `tmp`, vrin being the fault helper.
ChildRun shell(const std::string& script, const OpenDir& tmp, EnvChanges env = {}) {
  env.insert(env.begin(), {{"TMPDIR", tmp.path()}, {"VCL_BIN_EXE_vrin", FAULTS}, {"SF_REAL_VRIN", test_support::BUNDLED_VRIN.string()}});
  return test_support::run_child(
      {.program = "/bin/sh", .args = {"-c", script}, .env = env, .time_limit = std::chrono::seconds(240)});
}

bool can_unshare() {
  return ::geteuid() == 0 && test_support::run_child({.program = "unshare", .args = {"-pfm", "--mount-proc", "true"}}).code == 0;
}

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// A shell with a job (a subshell whose child outlives it) execs the suite: the job's child,
// which the suite's process inherits, lives on after the run, whether the run ends by itself
// or by a signal sent to the process the shell became; also where the suite cannot have a
// case runner die with it (no parent-death signal) and so adopts nothing.
TEST(SupervisionTest, AJobOfTheShellThatExecsTheSuiteOutlivesIt) {
  std::vector<std::string> launchers = {""};
#ifndef VCL_BACKEND_POSIX
  launchers.push_back(VCL_BINARY_DIR "/without_facility death-signal ");
#endif
  for (const std::string& launcher : launchers) {
    for (const bool signalled : {false, true}) {
      SCOPED_TRACE(launcher + (signalled ? "SIGTERM" : "to its end"));
      const OpenDir tmp;
      const std::string mark = test_support::new_run_mark();
      // The subshell ends while the case runs (vrin hangs until its 2 s limit); its child is
      // in a session of its own, out of reach of this test's end of the shell's group.
      const std::string script = "( setsid env " + mark + " sleep 300 </dev/null >/dev/null 2>&1 & sleep 0.3 ) & " +
                                 (signalled ? "( sleep 1; kill -TERM $$ ) & " : "") + "exec " + launcher + SUITE +
                                 " --exact first_install_silent_writes_sentinel";
      const ChildRun run = shell(script, tmp, {{"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                                               {"FAKE_VRIN_FAULT", "hang"}, {"VCL_CHILD_TIMEOUT", "2"}});
      if (signalled) {
        EXPECT_EQ(run.signal, SIGTERM) << run.out << run.err;
      } else {
        EXPECT_EQ(run.code, 101) << run.out << run.err;
      }
      EXPECT_EQ(test_support::processes_with_marker(mark).size(), 1u);
      EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
    }
  }
}

// In a PID namespace of 400 pids, each vrin leaves processes that start children which exit
// at once while a process of someone else's does the same: pids come back fast, and none of
// the suite's signals reaches a process of the other's, with pidfds and without.
TEST(SupervisionTest, NoProcessOfOthersIsSignalledInASmallPidSpace) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "pidfds and a process table that names holders: the Linux backend's";
#endif
  if (!can_unshare()) GTEST_SKIP() << "needs root and unshare for a PID namespace";
  for (const std::string& wrapper : {std::string(), WITHOUT_PIDFDS + " "}) {
    SCOPED_TRACE(wrapper.empty() ? "pidfds" : "without pidfds");
    const OpenDir tmp;
    const std::string script =
        "echo 400 > /proc/sys/kernel/pid_max || exit 3\n"
        "SUPERVISION_FAULT=outsider " + FAULTS + " & outsider=$!\n"
        "for run in 1 2 3 4; do " + wrapper + SUITE + " --test-threads 4 >/dev/null 2>&1; echo \"suite: $?\"; done\n"
        "kill -TERM $outsider; wait $outsider; echo \"outsider: $?\"\n";
    const ChildRun run = shell("exec unshare -pf --mount-proc sh -c '" + script + "'", tmp, {{"SUPERVISION_FAULT", "spawn-loop"}});
    EXPECT_EQ(run.code, 0) << run.err;
    // vrin writes nothing, so every case fails; the suite ends with 101 each time.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("^(suite: 101\n){4}outsiders: [1-9][0-9]* ended, 0 signalled, 0 "
                                                      "stopped\noutsider: 0\n$")))
        << run.out;
  }
}

// Run unprivileged, vrin leaves a setuid program holding its outputs: the suite may not read its
// descriptors, or, with /proc mounted with hidepid=2 or not at all, not see it. The outputs held
// still count as a leak, named as one that cannot be listed and why; with VCL_LEAK=fail the
// case fails on it.
TEST(SupervisionTest, HoldersThatCannotBeListedAreNamedSo) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "/proc and its hidepid: the Linux backend's; the posix build names no holder (CleanExitTest covers what it says)";
#endif
  if (!can_unshare() || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root, unshare and setpriv";
  const OpenDir tools;
  const fs::path setuid_sleep = tools.dir.path() / "sleep";
  fs::copy_file("/bin/sleep", setuid_sleep);
  fs::permissions(setuid_sleep, fs::perms(04755));
  struct Row {
    const char* proc;
    const char* leak;
    std::string start;  // how the suite is started
    std::string why;    // the reason named
  };
  const std::string unprivileged = UNPRIVILEGED + SUITE + " --exact first_install_silent_writes_sentinel";
  const std::string under_hidepid = "exec unshare -pfm sh -c 'mount -t proc -o hidepid=2 proc /proc && exec " + unprivileged + "'";
  const std::string unreadable = "the descriptors of pid [0-9]+ \"sleep 30\" cannot be read \\(Permission denied\\)";
  const std::string hidden = "/proc is mounted with hidepid=(2|invisible), which hides them from this process";
  const std::string without_proc = "exec unshare -m sh -c 'umount -l /proc && exec " + unprivileged + "'";
  const Row rows[] = {
      {"plain", "warn", "exec " + unprivileged, unreadable},
      {"plain", "fail", "exec " + unprivileged, unreadable},
      {"hidepid", "warn", under_hidepid, hidden},
      {"hidepid", "fail", under_hidepid, hidden},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // A sanitized suite does not start without /proc.
      {"no", "warn", without_proc, "/proc cannot be read \\(No such file or directory\\)"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.proc) + " /proc, VCL_LEAK=" + row.leak);
    const OpenDir tmp;
    const std::string mark = test_support::new_run_mark();
    // A sanitized suite's leak check at its exit needs the /proc that hidepid hides.
    const ChildRun run = shell(row.start, tmp, {{"SUPERVISION_FAULT", "setuid-holder"}, {"SF_SETUID_SLEEP", setuid_sleep.string()},
                                                {"VCL_LEAK", row.leak}, test_support::env_change(mark),
                                                {"ASAN_OPTIONS", "detect_leaks=0"}});
    const std::regex named("vrin exited, but processes it started still hold its outputs, and they cannot be listed here: " +
                           row.why + "; a host that reads vrin's output to its end would wait for them");
    if (std::string(row.leak) == "warn") {
      EXPECT_EQ(run.code, 0) << run.out << run.err;
      EXPECT_TRUE(std::regex_search(run.err, named)) << run.err;
    } else {
      EXPECT_EQ(run.code, 101) << run.out << run.err;
      EXPECT_NE(run.out.find("Custom { kind: ResourceBusy, error: \"vrin exited, but"), std::string::npos) << run.out;
      // The report quotes the message in its debug form.
      EXPECT_TRUE(std::regex_search(std::regex_replace(run.out, std::regex("\\\\\""), "\""), named)) << run.out;
    }
    EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
  }
}

// vrin writes nothing itself; a left-over it leaves writes vrin's block as soon as vrin has
// exited, and holds the pipe a moment longer. With VCL_LEAK=fail no run passes: the
// left-over held the pipe when vrin exited. By default a run may pass only where it says
// that what it judged may be the left-over's.
TEST(SupervisionTest, OutputALeftOverWritesAsVrinExitsIsNeverTakenSilently) {
  const std::string uncertain = "arrived on standard output while a left-over held it, and may be the left-over's, not vrin's";
#ifdef VCL_BACKEND_POSIX
  // The posix build cannot name who holds a pipe: it says so where the holders would be.
  const std::string holders = "outputs, and they cannot be listed here: ";
#else
  const std::string holders = "outputs: pid ";
#endif
  for (const char* leak : {"fail", "warn"}) {
    SCOPED_TRACE(std::string("VCL_LEAK=") + leak);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const OpenDir tmp;
      const ChildRun run = shell("exec " + SUITE + " --exact single_step_mismatch_emits_block", tmp,
                                 {{"SUPERVISION_FAULT", "late-writer"}, {"VCL_LEAK", leak}});
      if (std::string(leak) == "fail") {
        ASSERT_EQ(run.code, 101) << run.out << run.err;
        ASSERT_NE(run.out.find("Custom { kind: ResourceBusy, error: \"vrin exited, but processes it started still hold its " +
                               holders),
                  std::string::npos)
            << run.out;
      } else if (run.code == 0) {
        ASSERT_NE(run.err.find(uncertain), std::string::npos) << run.err;
      }
    }
  }
}

// 200 processes left behind, each holding vrin's output 20,000 times: the look for holders
// stops at its budget, names what it found and counts the rest as unscanned, and the run
// ends soon after vrin's exit, with nothing of it left.
TEST(SupervisionTest, ManyHoldersWithManyDescriptorsEndWithinTheScanBudget) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "the scan of /proc descriptors: the Linux backend's";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for 20,000 descriptors in each of 200 processes";
  const OpenDir tmp;
  const std::string mark = test_support::new_run_mark();
  const fs::path stamp = tmp.dir.path() / "exit-stamp";
  const ChildRun run = shell("exec " + SUITE + " --exact first_install_silent_writes_sentinel", tmp,
                             {{"SUPERVISION_FAULT", "holders"}, {"SF_STAMP", stamp.string()}, test_support::env_change(mark)});
  const long long ended = monotonic_ns();
  long long exited = 0;
  std::ifstream(stamp) >> exited;
  ASSERT_GT(exited, 0) << run.err;
  // A second is the goal; the bound leaves room for a loaded machine. Without the budget the
  // scan alone takes some twenty seconds.
  EXPECT_LT(ended - exited, 4'000'000'000LL);
  EXPECT_TRUE(std::regex_search(run.err, std::regex("vrin exited, but processes it started still hold its outputs: pid "
                                                    "[0-9]+ .*; [0-9]+ process(es were| was) not scanned within 300 ms")))
      << run.err.substr(0, 2000);
  EXPECT_EQ(test_support::processes_with_marker(mark), std::vector<pid_t>());
  EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
}


// The cases run in a child of the process started. A signal to the whole process group
// reaches both, and the child takes it once, closing the report before it ends by it; SIGKILL
// to the process started takes the child with it.
TEST(SupervisionTest, TheCaseRunnerTakesAGroupSignalOnceAndDiesWithTheProcessStarted) {
  const OpenDir tmp;
  const std::string mark = test_support::new_run_mark();
  const EnvChanges env = {{"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()}, {"FAKE_VRIN_FAULT", "hang"},
                          {"VCL_CHILD_TIMEOUT", "60"}, {"VCL_ENABLE_UNSTABLE", "1"}, test_support::env_change(mark)};
  for (int attempt = 0; attempt < 5; ++attempt) {
    const ChildRun group = shell("setsid " + SUITE + " -Z unstable-options --format json --test-threads 3 & sleep 0.5; "
                                 "kill -TERM -$!; wait $!; echo \"status: $?\"",
                                 tmp, env);
    EXPECT_NE(group.out.find("{ \"type\": \"suite\", \"event\": \"failed\""), std::string::npos) << group.out;
    EXPECT_NE(group.out.find("status: 143\n"), std::string::npos) << group.out;
  }
  const ChildRun killed = shell("setsid " + SUITE + " --test-threads 3 >/dev/null & sleep 0.5; kill -KILL $!; sleep 0.2", tmp, env);
  std::vector<pid_t> runners;
  for (const pid_t pid : test_support::processes_with_marker(mark)) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == test_support::SUITE_EXE) runners.push_back(pid);
  }
  EXPECT_EQ(runners, std::vector<pid_t>()) << killed.err;
  EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
}

}  // namespace
