// The process layer where POSIX systems differ from Windows: signals and their dispositions
// in the child, its process group, what it leaves in a session of its own, the time limit's
// signal and grace, start errors and the search of PATH, the watch of a child's exit through
// SIGCHLD.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proc/process.hpp"
#include "proc/sigchld_watch.hpp"
#include "suite/invocation.hpp"
#include "tests/suite/helpers/suite_child.hpp"

extern "C" char** environ;

namespace {

using test_support::child_request;
using test_support::ends_within_two_seconds;
using test_support::run_suite_child;
using test_support::status_of;

TEST(ProcessTest, SignalsAreReported) {
  const suite::ExitStatus killed = status_of(run_suite_child({"kill-self", std::to_string(SIGKILL)}));
  EXPECT_FALSE(killed.success());
  EXPECT_EQ(killed.code(), std::nullopt);
  EXPECT_EQ(suite::debug_form(killed), "ExitStatus(Signal(9))");
}

TEST(ProcessTest, ChildGetsDefaultSigpipeAndAnEmptyMask) {
  struct sigaction previous {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  const proc::RawRun run = run_suite_child({"signal-state"});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(run.out, "SIGPIPE default\nmask empty\n");
}

// The suite ignores both, so that a closed reader and a file-size limit reach it as errors;
// an ignored signal stays ignored across exec, and vrin must get the defaults back.
TEST(ProcessTest, ChildGetsTheDefaultActionOfTheSignalsTheSuiteIgnores) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_pipe {};
  struct sigaction previous_xfsz {};
  sigaction(SIGPIPE, &ignore, &previous_pipe);
  sigaction(SIGXFSZ, &ignore, &previous_xfsz);

  const proc::RawRun run = run_suite_child({"disposition", std::to_string(SIGPIPE), std::to_string(SIGXFSZ)});

  sigaction(SIGXFSZ, &previous_xfsz, nullptr);
  sigaction(SIGPIPE, &previous_pipe, nullptr);
  EXPECT_EQ(run.out, std::to_string(SIGPIPE) + " default\n" + std::to_string(SIGXFSZ) + " default\n");
}

TEST(ProcessTest, ChildLeadsAProcessGroupOfItsOwn) {
  EXPECT_EQ(run_suite_child({"group"}).out, "leads its group\n");
}

// At the time limit the child gets the request's signal and a second's grace: what it writes
// meanwhile comes with the error, and one that does not end is killed when the grace is over.
// The signal reaches it at its default action even when this process ignores it.
TEST(ProcessTest, TimeLimitSignalsFirstAndKeepsWhatTheChildWritesInTheGrace) {
  struct Row {
    const char* name;
    int signal;
    const char* script;
    std::string err;     // what the run kept of standard error
    int exit_code;       // -1: killed
    int killed_by = 0;
    bool ignore_here = false;  // this process ignores the signal while the child starts
  };
  const Row rows[] = {
      {"handled TERM", SIGTERM, "trap 'echo \"term at $n\" >&3; exit 3' TERM", "waiting\nterm at 1\n", 3},
      {"ignored TERM", SIGTERM, "trap '' TERM", "waiting\n", -1, SIGKILL},
      {"INT ignored by the starter", SIGINT, "trap 'echo int >&3; exit 4' INT", "waiting\nint\n", 4, 0, true},
      {"KILL at once", SIGKILL, "trap 'echo term >&3; exit 3' TERM", "waiting\n", -1, SIGKILL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::SpawnRequest request;
    request.program = "/bin/sh";
    request.argv = {"/bin/sh", "-c",
                    // The loop's standard error goes nowhere, so the shell's own words about
                    // the sleep it lost to the signal do not count; the trap writes to 3.
                    "exec 3>&2; " + std::string(row.script) +
                        "; n=1; echo waiting >&2; while :; do sleep 0.05; done 2>/dev/null"};
    request.envp = suite::environment_snapshot();
    request.time_limit = std::chrono::seconds(1);
    request.timeout_signal = row.signal;
    struct sigaction old_action {};
    if (row.ignore_here) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(row.signal, &ignore, &old_action);
    }
    proc::RawRun partial;
    const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request, &partial);
    if (row.ignore_here) ::sigaction(row.signal, &old_action, nullptr);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(proc::debug_form(run.error()), "Custom { kind: TimedOut, error: \"child did not finish within 1 s\" }");
    EXPECT_EQ(partial.err, row.err);
    const suite::ExitStatus status = status_of(partial);
    if (row.exit_code >= 0) {
      EXPECT_EQ(status.code(), row.exit_code) << suite::debug_form(status);
    } else {
      EXPECT_EQ(status.signal, row.killed_by) << suite::debug_form(status);
    }
  }
}

TEST(ProcessTest, StartErrorsAreReturnedAndBareNamesAreSearchedInPath) {
  proc::SpawnRequest missing;
  missing.program = "/nonexistent/vrin";
  missing.argv = {missing.program};
  const proc::IoResult<proc::RawRun> failed = proc::spawn_and_capture(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(proc::debug_form(failed.error()), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");

  proc::SpawnRequest bare;
  bare.program = "true";
  bare.argv = {"true"};
  bare.envp = suite::environment_snapshot();
  const proc::IoResult<proc::RawRun> found = proc::spawn_and_capture(bare);
  ASSERT_TRUE(found.ok()) << proc::debug_form(found.error());
  EXPECT_TRUE(suite::ExitStatus::from_wait_status(found.value().wait_status).success());
}

// A child of this process running `sleep 60` (searched in PATH); 0 when it cannot start.
pid_t start_sleeper() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
  return ::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

// SIGCHLD may interrupt the poll (EINTR); it is then polled again for the whole time.
bool readable_within(int fd, int milliseconds) {
  pollfd watch{fd, POLLIN, 0};
  int rc = 0;
  while ((rc = ::poll(&watch, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return rc == 1;
}

// Whether `pid` is an exited child not reaped yet.
bool exited_unreaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void reap(pid_t pid) { ::waitpid(pid, nullptr, 0); }

// Where no descriptor tells of a child's exit, SIGCHLD does: the watch of the child that
// ended, and of that child only, reaches end of file, and the child is left unreaped (its
// pid, and the group id it leads, stay its own until the run reaps it), also when it had
// exited before it was watched.
TEST(ExitWatchTest, TheWatchOfAChildEndsWithItsExitAndReapsNothing) {
  const pid_t ending = start_sleeper();
  const pid_t staying = start_sleeper();
  ASSERT_GT(ending, 0);
  ASSERT_GT(staying, 0);
  const io::UniqueFd ending_watch = proc::sigchld_exit_watch(ending);
  const io::UniqueFd staying_watch = proc::sigchld_exit_watch(staying);
  ASSERT_TRUE(ending_watch && staying_watch);
  EXPECT_FALSE(readable_within(ending_watch.get(), 50)) << "the watch ended while its child lives";
  ::kill(ending, SIGKILL);
  EXPECT_TRUE(readable_within(ending_watch.get(), 10000));
  EXPECT_TRUE(exited_unreaped(ending)) << "the watch reaped its child";
  EXPECT_FALSE(readable_within(staying_watch.get(), 50)) << "another child's exit ended the watch";
  reap(ending);

  ::kill(staying, SIGKILL);
  for (int i = 0; i < 1000 && !exited_unreaped(staying); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const io::UniqueFd late_watch = proc::sigchld_exit_watch(staying);
  ASSERT_TRUE(late_watch);
  EXPECT_TRUE(readable_within(late_watch.get(), 10000)) << "a child that had exited before its watch";
  EXPECT_TRUE(readable_within(staying_watch.get(), 10000));
  reap(staying);
}

// Where the kernel has no pidfds the run looks for the child's exit after every wake and at
// short pauses: every ProcessTest (of this file and process_test.cpp), again, in a process
// where pidfd_open fails.
TEST(ProcessTestWithoutPidfds, EveryProcessTestPasses) {
  proc::SpawnRequest request;
  request.program = WITHOUT_PIDFDS_EXE;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  request.argv = {WITHOUT_PIDFDS_EXE, self, "--gtest_filter=ProcessTest.*"};
  request.envp = suite::environment_snapshot();
  request.time_limit = std::chrono::seconds(120);
  const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
  ASSERT_TRUE(run.ok()) << proc::debug_form(run.error());
  EXPECT_TRUE(status_of(*run).success()) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] "), std::string::npos) << run->out;
}

}  // namespace
