#include "proc/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proc/sigchld_watch.hpp"
#include "suite/invocation.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

extern "C" char** environ;

namespace {

proc::SpawnRequest child_request(const std::vector<std::string>& args) {
  proc::SpawnRequest request;
  request.program = SUITE_CHILD_EXE;
  request.argv = {SUITE_CHILD_EXE};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.envp = suite::environment_snapshot();
  return request;
}

proc::RawRun run_suite_child(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  proc::SpawnRequest request = child_request(args);
  request.input = std::move(input);
  proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
  if (!run.ok()) {
    ADD_FAILURE() << proc::debug_form(run.error());
    return {};
  }
  return std::move(run.value());
}

suite::ExitStatus status_of(const proc::RawRun& run) { return suite::ExitStatus::from_wait_status(run.wait_status); }

constexpr std::size_t MIB = 1024 * 1024;

// Whether `pid` names a process that has not ended (a zombie has).
bool alive(pid_t pid) {
  const std::optional<test_support::ProcessStat> stat = test_support::process_stat(pid);
  return stat && stat->state != 'Z';
}

// SIGKILL takes effect a moment after kill() returns.
bool ends_within_two_seconds(pid_t pid) {
  for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !alive(pid);
}

TEST(ProcessTest, DrainsAFloodedStderrBeforeStdout) {
  const proc::RawRun run = run_suite_child({"flood-stderr", std::to_string(MIB)});
  EXPECT_EQ(run.out, "done\n");
  EXPECT_EQ(run.err.size(), MIB);
  EXPECT_EQ(run.err.find_first_not_of('e'), std::string::npos);
  EXPECT_TRUE(status_of(run).success());
}

TEST(ProcessTest, InputIsFedWhileOutputIsDrained) {
  // The child echoes as it reads; neither side can finish unless both pipes move at once.
  std::string input(2 * MIB, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 251);
  const proc::RawRun run = run_suite_child({"echo-input"}, input);
  EXPECT_TRUE(run.out == input) << "echoed " << run.out.size() << " bytes";
  EXPECT_EQ(run.err, std::to_string(2 * MIB) + " bytes\n");
}

TEST(ProcessTest, AChildThatDropsItsInputNeitherHangsNorFailsTheRun) {
  // Run without SIGPIPE ignored: the runner must survive the broken pipe on its own.
  struct sigaction previous {};
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaults, &previous);
  struct Row {
    const char* mode;
    std::string_view out;
  };
  constexpr Row rows[] = {{"ignore-input", "bye\n"}, {"close-input", "closed\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    const proc::RawRun run = run_suite_child({row.mode}, std::string(4 * MIB, 'i'));
    EXPECT_EQ(run.out, row.out);
    EXPECT_TRUE(status_of(run).success());
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(ProcessTest, NoInputOrEmptyInputIsAnImmediateEndOfFile) {
  for (const std::optional<std::string>& input : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(input ? "empty input" : "no input");
    const proc::RawRun run = run_suite_child({"echo-input"}, input);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "0 bytes\n");
  }
}

TEST(ProcessTest, ExitCodesAndSignalsAreReported) {
  const suite::ExitStatus zero = status_of(run_suite_child({"exit", "0"}));
  EXPECT_TRUE(zero.success());
  EXPECT_EQ(zero.code(), 0);

  const suite::ExitStatus three = status_of(run_suite_child({"exit", "3"}));
  EXPECT_FALSE(three.success());
  EXPECT_EQ(three.code(), 3);
  EXPECT_EQ(suite::debug_form(three), "ExitStatus(ExitStatus(3))");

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

TEST(ProcessTest, LeftoversOfTheChildsGroupEndWithTheRun) {
  const proc::RawRun run = run_suite_child({"leave"});
  ASSERT_TRUE(status_of(run).success());
  const pid_t left = std::stoi(run.out);
  EXPECT_TRUE(ends_within_two_seconds(left)) << "process " << left << " outlived the run";
}

TEST(ProcessTest, TimeLimitEndsAHungChild) {
  proc::SpawnRequest request = child_request({"hang"});
  request.time_limit = std::chrono::seconds(1);
  const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(proc::debug_form(run.error()), "Custom { kind: TimedOut, error: \"child did not finish within 1 s\" }");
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

TEST(ProcessTest, RunEndsWithTheChildWhateverItLeftHoldingItsOutputs) {
  // The time limit only turns a run that would never end into a failure.
  const std::string written = std::string(100 * 1024, 'c') + "end\n";
  struct Row {
    const char* how;
    bool prefix_only;  // what is left writes on after the child's bytes
  };
  constexpr Row rows[] = {{"group", false}, {"session", false}, {"session-writing", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    const test_support::TempDir scratch;
    const std::string pid_file = (scratch.path() / "left").string();
    proc::SpawnRequest request = child_request({"exit-leaving", row.how, pid_file});
    request.time_limit = std::chrono::seconds(60);
    const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
    std::ifstream pid_text(pid_file);
    pid_t left = 0;
    ASSERT_TRUE(pid_text >> left);
    // This process adopts no orphans: what left the group is this test's to end.
    if (std::string_view(row.how) != "group") ::kill(left, SIGKILL);
    EXPECT_TRUE(ends_within_two_seconds(left)) << "process " << left << " outlived the run";
    ASSERT_TRUE(run.ok()) << proc::debug_form(run.error());
    EXPECT_TRUE(status_of(*run).success());
    if (row.prefix_only) {
      EXPECT_EQ(run->out.substr(0, written.size()), written);
    } else {
      EXPECT_EQ(run->out, written);
    }
    EXPECT_EQ(run->err, "");
  }
}

TEST(ProcessTest, OutputBeyondTheLimitIsDroppedAndEndsTheRunWithAnError) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::size_t limit;
    std::string error;  // empty: the run succeeds
  };
  const Row rows[] = {
      {.name = "exactly the limit",
       .args = {"flood-stderr", std::to_string(MIB)},
       .input = std::nullopt,
       .limit = MIB,
       .error = ""},
      {.name = "one byte more",
       .args = {"flood-stderr", std::to_string(MIB + 1)},
       .input = std::nullopt,
       .limit = MIB,
       .error = "Custom { kind: FileTooLarge, error: \"child wrote more than 1 MiB to standard error\" }"},
      {.name = "not a whole MiB",
       .args = {"flood-stderr", "1001"},
       .input = std::nullopt,
       .limit = 1000,
       .error = "Custom { kind: FileTooLarge, error: \"child wrote more than 1000 bytes to standard error\" }"},
      {.name = "standard output",
       .args = {"echo-input"},
       .input = std::string(4 * MIB, 'i'),
       .limit = MIB,
       .error = "Custom { kind: FileTooLarge, error: \"child wrote more than 1 MiB to standard output\" }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::SpawnRequest request = child_request(row.args);
    request.input = row.input;
    request.output_limit = row.limit;
    const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
    if (row.error.empty()) {
      ASSERT_TRUE(run.ok()) << proc::debug_form(run.error());
      EXPECT_EQ(run->err.size(), row.limit);
      EXPECT_EQ(run->out, "done\n");
    } else {
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(proc::debug_form(run.error()), row.error);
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

TEST(ProcessTest, ChildSeesExactlyTheGivenEnvironmentAndArguments) {
  proc::SpawnRequest request;
  request.program = SUITE_CHILD_EXE;
  request.argv = {"first", "two words", ""};
  request.envp = {"A=1", "EMPTY=", "B=x=y"};
  const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().out, "arg=first\narg=two words\narg=\nenv=A=1\nenv=EMPTY=\nenv=B=x=y\n");
}

// Where the kernel has no pidfds the run looks for the child's exit after every wake and at
// short pauses: every test above, again, in a process where pidfd_open fails.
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
