// The process layer against real children (suite_child), on every platform: pipes drained
// and fed at once, exit codes, what the child leaves (holding its outputs or not), the time
// limit, the output limit, the arguments and the environment as given. What only POSIX
// systems have (signals, process groups, sessions, /proc) is tested in process_posix_test.cpp.
#include "proc/process.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/invocation.hpp"
#include "tests/suite/helpers/suite_child.hpp"
#include "tests/support/sigpipe.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::child_request;
using test_support::ends_within_two_seconds;
using test_support::MIB;
using test_support::run_suite_child;
using test_support::status_of;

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
  const test_support::ScopedSigpipe defaults(SIG_DFL);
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
}

TEST(ProcessTest, NoInputOrEmptyInputIsAnImmediateEndOfFile) {
  for (const std::optional<std::string>& input : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(input ? "empty input" : "no input");
    const proc::RawRun run = run_suite_child({"echo-input"}, input);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "0 bytes\n");
  }
}

TEST(ProcessTest, ExitCodesAreReported) {
  const suite::ExitStatus zero = status_of(run_suite_child({"exit", "0"}));
  EXPECT_TRUE(zero.success());
  EXPECT_EQ(zero.code(), 0);

  const suite::ExitStatus three = status_of(run_suite_child({"exit", "3"}));
  EXPECT_FALSE(three.success());
  EXPECT_EQ(three.code(), 3);
  EXPECT_EQ(suite::debug_form(three), "ExitStatus(ExitStatus(3))");
}

// What the child leaves, holding none of its pipes, ends with the run: its process group on
// POSIX systems, its Job Object on Windows.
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

TEST(ProcessTest, RunEndsWithTheChildWhateverItLeftHoldingItsOutputs) {
  // The time limit only turns a run that would never end into a failure.
  const std::string written = std::string(100 * 1024, 'c') + "end\n";
  struct Row {
    const char* how;
    bool prefix_only;  // what is left writes on after the child's bytes
  };
  constexpr Row rows[] = {
      {"group", false},  // on Windows, the child's Job Object
#ifndef _WIN32  // nothing leaves a Job Object
      {"session", false},
      {"session-writing", true},
#endif
  };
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
#ifndef _WIN32
    // This process adopts no orphans: what left the group is this test's to end.
    if (std::string_view(row.how) != "group") ::kill(left, SIGKILL);
#endif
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

#ifdef _WIN32
// suite_child's lines without those of the variables Wine gives every process it starts
// (WINE..., SystemDrive, SystemRoot), when this runs under Wine; Windows adds none to the
// block a process is started with.
std::string without_wines_own(const std::string& out) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) return out;
  std::string kept;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\n', at), out.size() - 1) + 1;
    const std::string_view line = std::string_view(out).substr(at, end - at);
    if (!line.starts_with("env=WINE") && !line.starts_with("env=SystemDrive=") && !line.starts_with("env=SystemRoot=")) {
      kept += line;
    }
    at = end;
  }
  return kept;
}
#endif

TEST(ProcessTest, ChildSeesExactlyTheGivenEnvironmentAndArguments) {
  proc::SpawnRequest request;
  request.program = SUITE_CHILD_EXE;
  request.argv = {"first", "two words", ""};
  request.envp = {"A=1", "EMPTY=", "B=x=y"};
  const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
  ASSERT_TRUE(run.ok());
#ifdef _WIN32
  // Windows takes the block sorted by name (CreateProcessW's documented form).
  EXPECT_EQ(without_wines_own(run.value().out), "arg=first\narg=two words\narg=\nenv=A=1\nenv=B=x=y\nenv=EMPTY=\n");
#else
  EXPECT_EQ(run.value().out, "arg=first\narg=two words\narg=\nenv=A=1\nenv=EMPTY=\nenv=B=x=y\n");
#endif
}

}  // namespace
