#include "suite/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/invocation.hpp"

namespace {

suite::RawRun run_child(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  suite::SpawnRequest request;
  request.program = SUITE_CHILD_EXE;
  request.argv = {SUITE_CHILD_EXE};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.envp = suite::environment_snapshot();
  request.input = std::move(input);
  suite::Result<suite::RawRun> run = suite::spawn_and_capture(request);
  if (!run.ok()) {
    ADD_FAILURE() << suite::debug_form(run.error());
    return {};
  }
  return std::move(run.value());
}

suite::ExitStatus status_of(const suite::RawRun& run) { return suite::ExitStatus::from_wait_status(run.wait_status); }

constexpr std::size_t MIB = 1024 * 1024;

TEST(ProcessTest, DrainsAFloodedStderrBeforeStdout) {
  const suite::RawRun run = run_child({"flood-stderr", std::to_string(MIB)});
  EXPECT_EQ(run.out, "done\n");
  EXPECT_EQ(run.err.size(), MIB);
  EXPECT_EQ(run.err.find_first_not_of('e'), std::string::npos);
  EXPECT_TRUE(status_of(run).success());
}

TEST(ProcessTest, InputIsFedWhileOutputIsDrained) {
  // The child echoes as it reads; neither side can finish unless both pipes move at once.
  std::string input(2 * MIB, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 251);
  const suite::RawRun run = run_child({"echo-input"}, input);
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
    const suite::RawRun run = run_child({row.mode}, std::string(4 * MIB, 'i'));
    EXPECT_EQ(run.out, row.out);
    EXPECT_TRUE(status_of(run).success());
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(ProcessTest, NoInputOrEmptyInputIsAnImmediateEndOfFile) {
  for (const std::optional<std::string>& input : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(input ? "empty input" : "no input");
    const suite::RawRun run = run_child({"echo-input"}, input);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "0 bytes\n");
  }
}

TEST(ProcessTest, ExitCodesAndSignalsAreReported) {
  const suite::ExitStatus zero = status_of(run_child({"exit", "0"}));
  EXPECT_TRUE(zero.success());
  EXPECT_EQ(zero.code(), 0);

  const suite::ExitStatus three = status_of(run_child({"exit", "3"}));
  EXPECT_FALSE(three.success());
  EXPECT_EQ(three.code(), 3);
  EXPECT_EQ(suite::debug_form(three), "ExitStatus(ExitStatus(3))");

  const suite::ExitStatus killed = status_of(run_child({"kill-self", std::to_string(SIGKILL)}));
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

  const suite::RawRun run = run_child({"signal-state"});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(run.out, "SIGPIPE default\nmask empty\n");
}

TEST(ProcessTest, StartErrorsAreReturnedAndBareNamesAreSearchedInPath) {
  suite::SpawnRequest missing;
  missing.program = "/nonexistent/vrin";
  missing.argv = {missing.program};
  const suite::Result<suite::RawRun> failed = suite::spawn_and_capture(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(suite::debug_form(failed.error()), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");

  suite::SpawnRequest bare;
  bare.program = "true";
  bare.argv = {"true"};
  bare.envp = suite::environment_snapshot();
  const suite::Result<suite::RawRun> found = suite::spawn_and_capture(bare);
  ASSERT_TRUE(found.ok()) << suite::debug_form(found.error());
  EXPECT_TRUE(suite::ExitStatus::from_wait_status(found.value().wait_status).success());
}

TEST(ProcessTest, ChildSeesExactlyTheGivenEnvironmentAndArguments) {
  suite::SpawnRequest request;
  request.program = SUITE_CHILD_EXE;
  request.argv = {"first", "two words", ""};
  request.envp = {"A=1", "EMPTY=", "B=x=y"};
  const suite::Result<suite::RawRun> run = suite::spawn_and_capture(request);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().out, "arg=first\narg=two words\narg=\nenv=A=1\nenv=EMPTY=\nenv=B=x=y\n");
}

}  // namespace
