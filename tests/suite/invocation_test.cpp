/*
 * Checks how a run of vrin is put together and carried out: which executable is picked, how a
 * wrapper goes in front of it, what environment the child gets and which limits apply. The tests
 * set environment variables, call the lookup or a builder, and compare either the returned
 * command, the failure text or what a real child printed. In most runs suite_child takes the place
 * of vrin or of the wrapper and echoes its arguments and environment as "arg=" and "env=" lines,
 * which the helpers below pick apart. Environment, working directory and configuration are shared
 * by the whole process, so scope objects change them and their order of destruction matters.
 */
#include "suite/invocation.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/config.hpp"
#include "suite/fixture.hpp"
#include "proc/process.hpp"
#include "tests/support/env.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::failure_of;
using test_support::ScopedEnv;

// Removes every VCL_BIN_EXE_ variable the test inherited and the runner wrapper, and
// brings them back afterwards.
class LookupTest : public ::testing::Test {
 protected:
  // Each guard made with no value keeps its variable unset for as long as the guard lives, so a
  // test starts with neither a vrin path nor a wrapper, whatever the calling shell had set. The
  // name is what stands before the first "=": "VCL_BIN_EXE_vrin=/x" gives "VCL_BIN_EXE_vrin".
  void SetUp() override {
    for (const std::string& entry : suite::environment_snapshot()) {
      const std::string name = entry.substr(0, entry.find('='));
      if (name.rfind("VCL_BIN_EXE_", 0) == 0 || name == "VCL_RUNNER") {
        cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
      }
    }
  }
  // Popping from the back undoes the changes newest first, an order the destructor of a vector
  // does not promise.
  void TearDown() override {
    while (!cleared_.empty()) cleared_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// Changes the working directory and changes it back on destruction.
class ScopedCwd {
 public:
  // The old directory is read in the initializer list, before the body moves away. If the move
  // throws, the destructor does not run, and there is nothing to undo.
  explicit ScopedCwd(const fs::path& path) : old_(fs::current_path()) { fs::current_path(path); }
  // A copy would change the directory back a second time, perhaps after another scope had set its
  // own.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Returns the rest of every line that starts with `prefix`, in order: "arg=a\nenv=X=1\narg=b" with
// "arg=" gives "a" and "b". A value that itself holds a line feed is cut at it, since its later
// lines lack the prefix.
std::vector<std::string> lines_with_prefix(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line with no line feed, `end` is npos and the count is far too large; substr then
    // stops at the end of the text, and the break below ends the loop.
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The value of the first entry called `name`, or nothing when there is none. "HOME=" gives an
// empty string, which is not the same as an absent variable.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env) {
    // The size check comes first so that the index stays inside the entry, and the "=" check keeps
    // "HOME" from matching "HOMEPATH=x".
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

TEST(CliCommandTest, ChangesApplyOverTheBaseAndTheLaterChangeWins) {
  suite::CliCommand command("vrin", {});
  // Covers each order of changes: A is unset then set and must come back, E is set then unset and
  // must stay out, and unsetting MISSING, which the base lacks, must do no harm.
  command.set_env("B", "new")
      .unset_env("C")
      .set_env("D", "added")
      .unset_env("A")
      .set_env("A", "back")
      .set_env("E", "gone")
      .unset_env("E")
      .unset_env("MISSING");
  const std::vector<std::string> base = {"A=1", "B=2", "C=3", "KEEP=x=y", "B=dup"};
  // Changed variables keep the place they had in the base and new ones go to the end. The second B
  // entry is dropped rather than left to shadow the new value, and KEEP shows that only the first
  // "=" separates name from value.
  const std::vector<std::string> expected = {"A=back", "B=new", "KEEP=x=y", "D=added"};
  EXPECT_EQ(command.child_environment(base), expected);
}

TEST_F(LookupTest, RunnerWrapperIsSplitAtEverySingleSpace) {
  const ScopedEnv vrin("VCL_BIN_EXE_vrin", SUITE_CHILD_EXE);
  struct Row {
    std::optional<std::string> runner;
    std::string program;
    std::vector<std::string> wrapper_args;
  };
  // In "a  b " the two spaces in a row yield one empty argument and the trailing space another, so
  // nothing is trimmed or merged. The path of vrin always follows the wrapper's own arguments;
  // with no wrapper it is the program itself and wrapper_args is empty.
  const Row rows[] = {
      {std::nullopt, SUITE_CHILD_EXE, {}},
      {"valgrind", "valgrind", {SUITE_CHILD_EXE}},
      {"env -u X", "env", {"-u", "X", SUITE_CHILD_EXE}},
      {"a  b ", "a", {"", "b", "", SUITE_CHILD_EXE}},
      {"qemu\xff -x", SUITE_CHILD_EXE, {}},  // not UTF-8: ignored
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.runner.value_or("(unset)"));
    const ScopedEnv runner("VCL_RUNNER", row.runner);
    io::Result<suite::CliCommand, suite::LookupError> command = suite::cli_command();
    ASSERT_TRUE(command.ok()) << suite::debug_form(command.error());
    EXPECT_EQ(command.value().program(), row.program);
    EXPECT_EQ(command.value().wrapper_args(), row.wrapper_args);
    // The bare command has no subcommand yet; the builders tested further down add theirs.
    EXPECT_TRUE(command.value().args().empty());
  }
}

TEST_F(LookupTest, WrapperRunsFirstWithTheVrinPathBeforeTheArguments) {
  // This only has to be an existing regular file. It is never started, because suite_child, as the
  // wrapper, just prints the path it was handed.
  const ScopedEnv vrin("VCL_BIN_EXE_vrin", "/bin/sh");
  // "wrapped" is not a mode of suite_child, so the child falls through to printing its arguments.
  // The wrapper is split at spaces, so the path of suite_child must not contain one.
  const ScopedEnv runner("VCL_RUNNER", std::string(SUITE_CHILD_EXE) + " wrapped");
  const suite::Sandbox sandbox = suite::unwrap(suite::Sandbox::create());
  proc::IoResult<suite::InvocationResult> run = suite::hook_idle_command(sandbox.root(), "1.10.10").run_and_capture();
  ASSERT_TRUE(run.ok());
  const std::vector<std::string> expected = {SUITE_CHILD_EXE, "wrapped", "/bin/sh", "hook-idle"};
  EXPECT_EQ(lines_with_prefix(run.value().stdout_bytes, "arg="), expected);
}

TEST_F(LookupTest, BareNameStartsTheFileTheLookupAcceptedNotOneInPath) {
  // A "vrin" in the working directory (which the lookup checks) and a different "vrin"
  // first in PATH.
  const test_support::TempDir work;
  const test_support::TempDir bin;
  // The accepted file is a copy of suite_child, which prints "arg=" lines. The script in PATH
  // prints none, so starting the wrong one leaves the list empty and the comparison fails.
  fs::copy_file(SUITE_CHILD_EXE, work.path() / "vrin");
  suite::unwrap(suite::write_file(bin.path() / "vrin", "#!/bin/sh\necho from PATH\n"));
  // Without the execute bit a search of PATH would pass over the script, and the test could no
  // longer tell the two files apart.
  fs::permissions(bin.path() / "vrin", fs::perms::owner_all);
  // Declared after both temporary directories, so the working directory is changed back before
  // either of them is destroyed.
  const ScopedCwd cwd(work.path());
  const ScopedEnv vrin("VCL_BIN_EXE_vrin", "vrin");
  // The inherited PATH stays behind the new entry so that "env" can still be found.
  const ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  struct Row {
    std::optional<std::string> runner;
    std::vector<std::string> args;
  };
  // The child sees "./vrin" and not "vrin": a name with a slash is not searched for in PATH,
  // neither by the direct start nor by env.
  const Row rows[] = {
      {std::nullopt, {"./vrin"}},
      {"env", {"./vrin"}},  // the wrapper's program is still searched in PATH
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.runner.value_or("(unset)"));
    const ScopedEnv runner("VCL_RUNNER", row.runner);
    io::Result<suite::CliCommand, suite::LookupError> command = suite::cli_command();
    ASSERT_TRUE(command.ok()) << suite::debug_form(command.error());
    proc::IoResult<suite::InvocationResult> run = command->run_and_capture();
    ASSERT_TRUE(run.ok()) << proc::debug_form(run.error());
    EXPECT_EQ(lines_with_prefix(run->stdout_bytes, "arg="), row.args);
  }
}

TEST_F(LookupTest, PathThatIsNotARegularFileIsALookupError) {
  const suite::Sandbox sandbox = suite::unwrap(suite::Sandbox::create());
  const std::string directory = sandbox.root().string();
  struct Row {
    const char* name;
    std::string path;
  };
  // The empty row shows that a variable set to nothing counts as set: the error names the path "",
  // and is not the "is unset" message of the next test.
  const Row rows[] = {{"missing", "/nope/vrin"}, {"directory", directory}, {"empty", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScopedEnv vrin("VCL_BIN_EXE_vrin", row.path);
    const test_support::Failure failure = failure_of([&] { suite::hook_idle_command(sandbox.root(), "1.10.10"); });
    ASSERT_TRUE(failure.failed);
    EXPECT_EQ(failure.message, "vrin binary must be built: LookupError { cause: Some(NotFoundError { path: \"" +
                                   row.path + "\" }) }");
    // The report must point at the source file of the lookup, not at this test; the line number
    // after the colon is left open.
    EXPECT_NE(failure.report.find("panicked at suite/invocation.cpp:"), std::string::npos) << failure.report;
  }
}

TEST_F(LookupTest, UnsetVariableNamesTheAvailableBinaries) {
  // The test executable's own directory holds no vrin, so the lookup finds nothing.
  const test_support::Failure alone = failure_of([] { suite::locate_cli_executable(); });
  ASSERT_TRUE(alone.failed);
  EXPECT_EQ(alone.message,
            "`VCL_BIN_EXE_vrin` is unset\nhelp: if this is running within a unit test, move it to an integration "
            "test to gain access to `VCL_BIN_EXE_vrin`");

  // Only the names matter for the list: "zed" counts although its value is empty, and "/x" need
  // not exist. The name with the byte 0xff is not valid UTF-8 and is left out, while the empty
  // name is listed as "".
  const ScopedEnv other("VCL_BIN_EXE_other", "/x");
  const ScopedEnv bad("VCL_BIN_EXE_\xff", "/y");
  const ScopedEnv empty("VCL_BIN_EXE_", "");
  const ScopedEnv zed("VCL_BIN_EXE_zed", "");
  const test_support::Failure listed = failure_of([] { suite::version_remind_command("/tmp", {}); });
  ASSERT_TRUE(listed.failed);
  EXPECT_EQ(listed.message, "`VCL_BIN_EXE_vrin` is unset\nhelp: available binary names are \"other\", \"\", \"zed\"");
}

// A near miss gets a help line of its own, unless the suite reads it.
TEST_F(LookupTest, VariablesTheSuiteReadsAreNoNearMisses) {
  const std::string unset =
      "`VCL_BIN_EXE_vrin` is unset\nhelp: if this is running within a unit test, move it to an integration test to "
      "gain access to `VCL_BIN_EXE_vrin`";
  // The name lacks the VCL_BIN_EXE_ prefix, so it never shows up as an available binary; it can
  // only be reported as a near miss.
  const ScopedEnv read("VCL_VRIN_READ", "1");
  {
    // The inner block ends this configuration before the last check, which then runs with the same
    // variable set but no longer declared as read.
    suite::Config reading;
    reading.read_variables = {"VCL_VRIN_READ"};
    const suite::ConfigScope config(reading);
    EXPECT_EQ(failure_of([] { suite::locate_cli_executable(); }).message, unset);
  }
  EXPECT_EQ(failure_of([] { suite::locate_cli_executable(); }).message,
            unset + "\nhelp: `VCL_VRIN_READ` is set and looks like a misspelling of `VCL_BIN_EXE_vrin`: the vrin "
                    "beside the suite is not tested in its place");
}

TEST_F(LookupTest, FallbackLooksBesideTheExecutableOrAboveDeps) {
  // Copies of report_child placed in a scratch tree show where the lookup looks when the
  // variable is unset.
  const suite::Sandbox sandbox = suite::unwrap(suite::Sandbox::create());
  const fs::path root = sandbox.root();
  // Creates the parent directories as well, so each child is placed before anything is put beside
  // it. copy_file refuses an existing target, so a path can be placed only once.
  auto place = [&](const fs::path& relative) {
    fs::create_directories((root / relative).parent_path());
    fs::copy_file(REPORT_CHILD_EXE, root / relative);
  };
  auto touch = [&](const fs::path& relative) { suite::unwrap(suite::write_file(root / relative, "")); };
  place("a/deps/child");
  touch("a/vrin");
  place("b/deps/child");
  touch("b/deps/vrin");
  place("c/child");
  touch("c/vrin");
  place("d/child");
  fs::create_directory(root / "d/vrin");  // any kind of entry counts here

  struct Row {
    const char* child;
    std::string expected;
    std::string stand_in;  // what stand_in_taken() says
    std::vector<std::string> env = {};
  };
  // Under "deps" only the directory above is tried, which is why b fails although a vrin lies
  // right beside its child. The last row shows that locating returns the variable's path
  // unchecked; the regular file test comes when a command is built.
  const Row rows[] = {
      {"a/deps/child", (root / "a/vrin").string() + "\n", (root / "a/vrin").string() + "\n"},
      {"b/deps/child",
       "failed: `VCL_BIN_EXE_vrin` is unset\nhelp: if this is running within a unit test, move it "
       "to an integration test to gain access to `VCL_BIN_EXE_vrin`\n",
       "none\n"},
      {"c/child", (root / "c/vrin").string() + "\n", (root / "c/vrin").string() + "\n"},
      {"d/child", (root / "d/vrin").string() + "\n", (root / "d/vrin").string() + "\n"},
      // A variable of the family with another name is taken for a misspelt one: the vrin
      // beside the program is not tried, and the names set are listed.
      {"c/child", "failed: `VCL_BIN_EXE_vrin` is unset\nhelp: available binary names are \"VRIN\"\n", "none\n",
       {"VCL_BIN_EXE_VRIN=" + (root / "c/vrin").string()}},
      {"c/child", "/elsewhere/vrin\n", "none\n", {"VCL_BIN_EXE_vrin=/elsewhere/vrin"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.child) + (row.env.empty() ? "" : " with " + row.env.front()));
    for (const char* mode : {"locate", "stand-in"}) {
      proc::SpawnRequest request;
      request.program = (root / row.child).string();
      request.argv = {request.program, mode};
      request.envp = suite::environment_snapshot();
      // The additions reach this child only. The fixture has already removed the whole family from
      // the snapshot, so an added entry has no inherited duplicate to compete with.
      request.envp.insert(request.envp.end(), row.env.begin(), row.env.end());
      proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request);
      ASSERT_TRUE(run.ok());
      EXPECT_EQ(run.value().out, std::string_view(mode) == "locate" ? row.expected : row.stand_in) << mode;
    }
  }
}

// The time limit set for the process and the output limit reach every run of vrin, and
// name vrin in their errors. The wrapper makes the helper child misbehave.
TEST_F(LookupTest, RunsOfVrinHaveTheProcessTimeLimitAndTheOutputLimit) {
  const ScopedEnv vrin("VCL_BIN_EXE_vrin", SUITE_CHILD_EXE);
  struct Row {
    const char* runner;
    std::optional<std::chrono::seconds> time_limit;
    std::string error;  // empty: the run succeeds
  };
  const std::string child = SUITE_CHILD_EXE;
  // 16777216 is 16 * 1024 * 1024, so the second row writes exactly the limit and passes, and the
  // third is one byte over. The first row needs its time limit, since "hang" never ends by itself.
  const Row rows[] = {
      {.runner = "hang",
       .time_limit = std::chrono::seconds(1),
       .error = "Custom { kind: TimedOut, error: \"vrin did not finish within 1 s\" }"},
      {.runner = "flood-stderr 16777216", .time_limit = std::nullopt, .error = ""},
      {.runner = "flood-stderr 16777217",
       .time_limit = std::nullopt,
       .error = "Custom { kind: FileTooLarge, error: \"vrin wrote more than 16 MiB to standard error\" }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.runner);
    // The child is started as "suite_child flood-stderr 16777216 <path of vrin>"; it reads its
    // mode and size from the front and ignores the path at the end.
    const ScopedEnv runner("VCL_RUNNER", child + " " + row.runner);
    suite::Config limited;
    limited.child_timeout = row.time_limit;
    const suite::ConfigScope config(limited);
    io::Result<suite::CliCommand, suite::LookupError> command = suite::cli_command();
    ASSERT_TRUE(command.ok());
    proc::IoResult<suite::InvocationResult> run = command->run_and_capture();
    if (row.error.empty()) {
      ASSERT_TRUE(run.ok()) << proc::debug_form(run.error());
      // Output of exactly the limit must arrive whole, not merely without an error.
      EXPECT_EQ(run->stderr_bytes.size(), 16u * 1024 * 1024);
    } else {
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(proc::debug_form(run.error()), row.error);
    }
  }
}

// The builders, seen from the child: suite_child prints its arguments and environment.
class BuilderTest : public LookupTest {
 protected:
  void SetUp() override {
    // Has to come first: it removes every VCL_BIN_EXE_ variable, and would take away the one set
    // on the next line. The values that follow differ from what the builders set, so a result
    // shows where it came from.
    LookupTest::SetUp();
    vars_.push_back(std::make_unique<ScopedEnv>("VCL_BIN_EXE_vrin", SUITE_CHILD_EXE));
    vars_.push_back(std::make_unique<ScopedEnv>("VRIN_ECHO_COMMUNE", "1"));
    vars_.push_back(std::make_unique<ScopedEnv>("VRIN_SESSION_ID", "outer"));
    vars_.push_back(std::make_unique<ScopedEnv>("VRIN_SKIP_RESUME", "1"));
    vars_.push_back(std::make_unique<ScopedEnv>("ZOR_OVERRIDE_PKG_VERSION", "7.7.7"));
    vars_.push_back(std::make_unique<ScopedEnv>("REZAZU_PLUGIN_ROOT", "/outer/plugin"));
    vars_.push_back(std::make_unique<ScopedEnv>("HOME", "/outer/home"));
    vars_.push_back(std::make_unique<ScopedEnv>("UNRELATED", "kept"));
  }
  void TearDown() override {
    while (!vars_.empty()) vars_.pop_back();
    // Comes after this class's guards are gone: they put back the state LookupTest::SetUp left,
    // and only then can the inherited values return.
    LookupTest::TearDown();
  }

  struct Seen {
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed run is recorded and
  // yields empty lists, on which the caller's comparisons fail too.
  static Seen run(const suite::CliCommand& command) {
    proc::IoResult<suite::InvocationResult> result = command.run_and_capture();
    EXPECT_TRUE(result.ok());
    if (!result.ok()) return {};
    return {lines_with_prefix(result.value().stdout_bytes, "arg="),
            lines_with_prefix(result.value().stdout_bytes, "env=")};
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

TEST_F(BuilderTest, HookIdleSetsItsVariablesAndKeepsTheVrinOnesOut) {
  suite::CliCommand command = suite::hook_idle_command("/box", "1.10.10");
  const Seen plain = run(command);
  // The version is not among the arguments; it reaches the child only as ZOR_OVERRIDE_PKG_VERSION,
  // checked below.
  EXPECT_EQ(plain.args, (std::vector<std::string>{SUITE_CHILD_EXE, "hook-idle"}));
  struct Row {
    const char* name;
    std::optional<std::string> value;
  };
  // A row without a value demands that the variable be absent from the child, even though the
  // fixture set it in this process.
  const Row rows[] = {
      {"ZOR_HOME", "/box"},
      {"REZAZU_PLUGIN_ROOT", "/box"},
      {"HOME", "/box"},
      {"USERPROFILE", "/box"},
      {"ZOR_OVERRIDE_PKG_VERSION", "1.10.10"},
      {"ZOR_TRAMPOLINE_GUARD", "1"},
      {"VRIN_ECHO_COMMUNE", std::nullopt},
      {"VRIN_SESSION_ID", std::nullopt},
      {"VRIN_SKIP_RESUME", std::nullopt},
      {"UNRELATED", "kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(env_value(plain.env, row.name), row.value);
  }
  // A later set_env brings back a variable the builder kept out.
  const Seen guarded = run(command.set_env("VRIN_ECHO_COMMUNE", "1"));
  EXPECT_EQ(env_value(guarded.env, "VRIN_ECHO_COMMUNE"), "1");
}

TEST_F(BuilderTest, VersionRemindLeavesTheGuardedVariablesToTheSuite) {
  const Seen seen = run(suite::version_remind_command("/box", {"1.10.9", "extra"}));
  EXPECT_EQ(seen.args, (std::vector<std::string>{SUITE_CHILD_EXE, "version-remind", "1.10.9", "extra"}));
  struct Row {
    const char* name;
    std::optional<std::string> value;
  };
  // The last four rows expect the fixture's own values: unlike the hook-idle builder, this one
  // neither replaces nor removes them.
  const Row rows[] = {
      {"ZOR_HOME", "/box"},
      {"HOME", "/box"},
      {"USERPROFILE", "/box"},
      {"ZOR_TRAMPOLINE_GUARD", "1"},
      {"REZAZU_PLUGIN_ROOT", "/outer/plugin"},
      {"ZOR_OVERRIDE_PKG_VERSION", "7.7.7"},
      {"VRIN_ECHO_COMMUNE", "1"},
      {"VRIN_SESSION_ID", "outer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(env_value(seen.env, row.name), row.value);
  }
}

}  // namespace
