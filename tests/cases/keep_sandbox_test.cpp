// VCL_KEEP_SANDBOX through the built suite, run as a child against the fake vrin made to fail
// in one situation and to record everything it was given (tests/support/fake_vrin.cpp): what
// stays in TMPDIR, what the failure shows of each run, the bundle beside each kept sandbox, and
// its rerun.sh started from elsewhere with an empty environment after the sandbox was tampered
// with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/remove_tree.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/secrets.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::EnvChanges;
using test_support::ChildRun;
using test_support::read_file;

constexpr std::string_view MULTI_STEP = "multi_step_mismatch_emits_block_with_step_count";
// What the fake vrin writes to standard error when it fails: nothing the case's message quotes.
const std::string TRACEBACK =
    "Traceback (most recent call last):\n"
    "  File \"vrin.py\", line 3, in <module>\n"
    "\tRuntimeError: \x1b[31mboom\x1b[0m\n";
// A value with every byte a shell could take for something else, and two that are not UTF-8.
const std::string AWKWARD =
    "it's \"quoted\"\nline two\t$(echo pwned) `echo tick` ${HOME} \\back\\slash '\\'' \xff\xfe\r~*?[a]#;&|<> end\n";
const std::string PAYLOAD = "{\"session_id\":\"test-session\"}";

// Each row runs the suite with a private TMPDIR, the fake vrin that fails (status 3, the
// Sentinel replaced, TRACEBACK on standard error) only when it finds the Sentinel of the
// multi-step case, and a directory for the fake's records.
class KeepSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const fs::path& dir : {tmp(), records(), elsewhere()}) fs::create_directory(dir);
  }
  // What vrin or a test closed to its owner goes too.
  void TearDown() override { (void)io::remove_tree(dir_.path().string()); }

  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path records() const { return dir_.path() / "records"; }
  fs::path elsewhere() const { return dir_.path() / "elsewhere"; }

  ChildRun run_suite(const std::vector<std::string>& args, const EnvChanges& changes) const {
    EnvChanges env = {{"TMPDIR", tmp().string()},
                      {"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                      {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()},
                      {"FAKE_VRIN_RECORD", records().string()},
                      {"FAKE_VRIN_FAULT", "exit 3"},
                      {"FAKE_VRIN_WHEN", "{\"version\":\"1.10.5\"}"},
                      {"FAKE_VRIN_STDERR", TRACEBACK},
                      {"FAKE_VRIN_SENTINEL", "{\"version\":\"broken\"}"},
                      {"AWKWARD", AWKWARD},
                      {"VRIN_ECHO_COMMUNE", std::nullopt}};
    // Variables of this test's own environment whose values a bundle withholds (a CI job's
    // tokens) stay out, so that each row sees only the variables it sets.
    for (const auto& removed : test_support::withheld_variables_removed()) env.push_back(removed);
    env.insert(env.end(), changes.begin(), changes.end());
    return test_support::run_child({.program = test_support::SUITE_EXE.string(), .args = args, .env = env});
  }

  // The names in TMPDIR, sorted.
  std::vector<std::string> kept() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The fake vrin's records, in the order the runs made them.
  std::vector<std::string> recorded() const {
    std::vector<std::string> runs;
    for (int n = 1; fs::exists(records() / ("run." + std::to_string(n))); ++n) {
      runs.push_back(read_file(records() / ("run." + std::to_string(n))).value_or(""));
    }
    return runs;
  }

  // `text` with this test's places in a fixed form: TMPDIR, each sandbox's name, the fake
  // vrin, the working directory; and the count of the variables that the block does not show.
  std::string placeless(std::string text) const {
    return test_support::normalise(std::move(text),
                                   {.sandbox_names = true,
                                    .texts = {{tmp().string(), "$TMPDIR"},
                                              {test_support::FAKE_VRIN.string(), "$FAKE_VRIN"},
                                              {fs::current_path().string(), "$CWD"}},
                                    .patterns = {{"and [0-9]+ other variables", "and N other variables"}}});
  }

  test_support::TempDir dir_{"vcl-keep"};
};

// The captured output of `name`'s failure in a pretty report.
std::string failure_section(const std::string& out, std::string_view name) {
  const std::string head = "\n---- " + std::string(name) + " stdout ----\n";
  const std::string tail = "\n\nfailures:\n    " + std::string(name) + "\n";
  const std::size_t begin = out.find(head);
  const std::size_t end = out.find(tail);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  return out.substr(begin + head.size(), end - begin - head.size());
}

bool is_sandbox_name(const std::string& name) { return std::regex_match(name, std::regex(R"(\.tmp[A-Za-z0-9]{6})")); }

// The permission bits of `path` itself.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

const std::string MULTI_STEP_BLOCK =
    "run 1 of vrin in this case, kept for a rerun\n"
    "  sandbox: $TMPDIR/.tmpXXXXXX\n"
    "  rerun:   sh $TMPDIR/.tmpXXXXXX.rerun/run-1/rerun.sh\n"
    "  command: $FAKE_VRIN hook-idle\n"
    "  cwd:     $CWD\n"
    "  env:     ZOR_HOME=$TMPDIR/.tmpXXXXXX\n"
    "           REZAZU_PLUGIN_ROOT=$TMPDIR/.tmpXXXXXX\n"
    "           HOME=$TMPDIR/.tmpXXXXXX\n"
    "           USERPROFILE=$TMPDIR/.tmpXXXXXX\n"
    "           ZOR_OVERRIDE_PKG_VERSION=1.10.10\n"
    "           ZOR_TRAMPOLINE_GUARD=1\n"
    "           unset: VRIN_ECHO_COMMUNE VRIN_SESSION_ID VRIN_HANDOFF_CHILD VRIN_SKIP_RESUME\n"
    "           and N other variables as the suite had them, all in rerun.sh\n"
    "  stdin:   29 bytes, {\"session_id\":\"test-session\"}\n"
    "  status:  exit code 3\n"
    "  stderr:  102 bytes\n"
    "    | Traceback (most recent call last):\n"
    "    |   File \"vrin.py\", line 3, in <module>\n"
    "    | \\tRuntimeError: \\u{1b}[31mboom\\u{1b}[0m\n"
    "  stdout:  empty\n";

TEST_F(KeepSandboxTest, FailedCaseKeepsItsSandboxAndShowsItsRun) {
  const ChildRun run = run_suite({"--test-threads", "1", "step"}, {{"VCL_KEEP_SANDBOX", "failed"}});
  EXPECT_EQ(run.code, 101) << run.out;
  EXPECT_EQ(run.err, "");

  // After the report, whose message shows nothing of standard error, the block shows it.
  EXPECT_EQ(placeless(failure_section(run.out, MULTI_STEP)),
            "\nthread 'multi_step_mismatch_emits_block_with_step_count' (TID) panicked at "
            "cases/version_changelog.cpp:L:C:\n"
            "exit non-zero: ExitStatus(ExitStatus(3))\n" +
                std::string(test_support::BACKTRACE_NOTE) + "\n" + MULTI_STEP_BLOCK);
  EXPECT_EQ(run.out.find("kept for a rerun"), run.out.rfind("kept for a rerun")) << "a block of the passing case";

  // Only the failed case's sandbox stays, as vrin left it, with its bundle beside it.
  const std::vector<std::string> names = kept();
  ASSERT_EQ(names.size(), 2u);
  ASSERT_TRUE(is_sandbox_name(names[0])) << names[0];
  EXPECT_EQ(names[1], names[0] + ".rerun");
  const fs::path sandbox = tmp() / names[0];
  const fs::path bundle = tmp() / names[1] / "run-1";
  EXPECT_EQ(test_support::listing(sandbox), "CHANGELOG.md last-seen-version.json vrinery");
  EXPECT_EQ(read_file(sandbox / "last-seen-version.json"), "{\"version\":\"broken\"}");
  EXPECT_EQ(test_support::listing(tmp() / names[1]), "run-1");
  EXPECT_EQ(test_support::listing(bundle), "argv cwd environ rerun.sh sandbox status stderr stdin stdout summary.txt");

  // The snapshot is the sandbox from before the run.
  EXPECT_EQ(test_support::listing(bundle / "sandbox"), "CHANGELOG.md last-seen-version.json vrinery");
  EXPECT_EQ(read_file(bundle / "sandbox" / "last-seen-version.json"), "{\"version\":\"1.10.5\"}");
  EXPECT_EQ(read_file(bundle / "sandbox" / "vrinery" / "test-vrin" / "ready"), "");

  using namespace std::string_literals;
  EXPECT_EQ(read_file(bundle / "argv"), test_support::FAKE_VRIN.string() + "\0hook-idle\0"s);
  EXPECT_EQ(read_file(bundle / "cwd"), fs::current_path().string() + "\0"s);
  EXPECT_EQ(read_file(bundle / "stdin"), PAYLOAD);
  EXPECT_EQ(read_file(bundle / "stdout"), "");
  EXPECT_EQ(read_file(bundle / "stderr"), TRACEBACK);
  EXPECT_EQ(read_file(bundle / "status"), "exit 3\n");
  const std::string environ = read_file(bundle / "environ").value_or("");
  for (const std::string& entry : {"AWKWARD=" + AWKWARD, "ZOR_HOME=" + sandbox.string(), "ZOR_TRAMPOLINE_GUARD=1"s,
                                   "TMPDIR=" + tmp().string()}) {
    EXPECT_NE(environ.find("\0"s + entry + "\0"s), std::string::npos) << entry;
  }
  EXPECT_EQ(environ.find("VRIN_SESSION_ID="), std::string::npos);
  EXPECT_EQ(placeless(read_file(bundle / "summary.txt").value_or("")), MULTI_STEP_BLOCK);

  // For the owner only: the kept sandbox, the bundles' directories, their files, the script.
  EXPECT_EQ(mode_of(sandbox), 0700u);
  EXPECT_EQ(mode_of(tmp() / names[1]), 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(tmp() / names[1])) {
    const unsigned expected = entry.is_directory() ? 0700u : entry.path().filename() == "rerun.sh" ? 0700u : 0600u;
    EXPECT_EQ(mode_of(entry.path()), expected) << entry.path();
  }
}

TEST_F(KeepSandboxTest, RerunFromElsewhereInAnEmptyEnvironmentRepeatsTheRunExactly) {
  const ChildRun run = run_suite({"--test-threads", "1", "step"}, {{"VCL_KEEP_SANDBOX", "failed"}});
  ASSERT_EQ(run.code, 101) << run.out;
  const std::vector<std::string> names = kept();
  ASSERT_EQ(names.size(), 2u);
  const fs::path sandbox = tmp() / names[0];
  const fs::path script = tmp() / names[1] / "run-1" / "rerun.sh";

  // The records of the two cases' runs; the failed one found the Sentinel of 1.10.5.
  const std::vector<std::string> original = recorded();
  ASSERT_EQ(original.size(), 2u);
  const auto failed = std::find_if(original.begin(), original.end(), [](const std::string& record) {
    return record.find("\nfile 0644 22:last-seen-version.json 20:{\"version\":\"1.10.5\"}\n") != std::string::npos;
  });
  ASSERT_NE(failed, original.end()) << original.front();
  // Every awkward byte reached vrin, and its arguments, input and working directory are the case's.
  EXPECT_NE(failed->find("\nenv " + std::to_string(8 + AWKWARD.size()) + ":AWKWARD=" + AWKWARD + "\n"),
            std::string::npos);
  EXPECT_TRUE(failed->starts_with("arg " + std::to_string(test_support::FAKE_VRIN.string().size()) + ":" +
                                  test_support::FAKE_VRIN.string() + "\narg 9:hook-idle\n"))
      << *failed;
  EXPECT_NE(failed->find("\ncwd " + std::to_string(fs::current_path().string().size()) + ":" +
                         fs::current_path().string() + "\nstdin 29:" + PAYLOAD + "\ndir 0700 1:.\n"),
            std::string::npos)
      << *failed;

  for (int rerun = 1; rerun <= 2; ++rerun) {
    SCOPED_TRACE("rerun " + std::to_string(rerun));
    // What is left of the run, changed: a file changed, one gone, two new ones, one in a
    // directory closed to everyone, a directory closed to writing.
    ASSERT_TRUE(test_support::write_file(sandbox / "last-seen-version.json", "{\"version\":\"9.9.9\"}"));
    fs::remove(sandbox / "CHANGELOG.md");
    ASSERT_TRUE(test_support::write_file(sandbox / "intruder", "x"));
    ASSERT_TRUE(test_support::write_file(sandbox / "closed" / "inner" / "file", "x"));
    fs::permissions(sandbox / "closed", fs::perms::none);
    fs::permissions(sandbox / "vrinery", fs::perms::owner_read | fs::perms::owner_exec);

    const ChildRun again = test_support::run_child(
        {.program = "/bin/sh",
         .args = {"-c", "cd \"$1\" && exec env -i sh \"$2\"", "sh", elsewhere().string(), script.string()}});
    EXPECT_EQ(again.code, 3) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, TRACEBACK);
    const std::vector<std::string> now = recorded();
    ASSERT_EQ(now.size(), original.size() + static_cast<std::size_t>(rerun));
    EXPECT_TRUE(now.back() == *failed) << "the rerun's record:\n" << now.back() << "\nthe run's:\n" << *failed;
    EXPECT_EQ(test_support::listing(sandbox), "CHANGELOG.md last-seen-version.json vrinery");
    EXPECT_EQ(read_file(sandbox / "last-seen-version.json"), "{\"version\":\"broken\"}");
  }
}

TEST_F(KeepSandboxTest, EverySandboxOfAFailedCaseStaysWithABlockPerRun) {
  // The second scenario fails: the first one's sandbox, passed, stays too.
  const ChildRun run = run_suite({"--exact", "malformed_sentinel_treated_as_first_install"},
                                 {{"VCL_KEEP_SANDBOX", "failed"},
                                  {"FAKE_VRIN_WHEN", "not-json-at-all-just-garbage"},
                                  {"FAKE_VRIN_FAULT", "exit 0"},
                                  {"FAKE_VRIN_STDOUT", "{\"decision\":\"block\",\"reason\":\"x\"}"}});
  EXPECT_EQ(run.code, 101) << run.out;
  const std::vector<std::string> names = kept();
  ASSERT_EQ(names.size(), 4u);
  const std::string section = failure_section(run.out, "malformed_sentinel_treated_as_first_install");
  const std::size_t first = section.find("\nrun 1 of vrin in this case, kept for a rerun\n  sandbox: ");
  const std::size_t second = section.find("\nrun 2 of vrin in this case, kept for a rerun\n  sandbox: ");
  ASSERT_NE(first, std::string::npos) << section;
  ASSERT_NE(second, std::string::npos) << section;
  EXPECT_LT(section.find("malformed JSON sentinel must NOT trigger block"), first) << "the report comes first";
  EXPECT_LT(first, second);
  // Each block names a sandbox of its own, in the order they were made.
  const auto sandbox_of = [&](std::size_t block) {
    const std::size_t at = section.find("  sandbox: ", block) + 11;
    return fs::path(section.substr(at, section.find('\n', at) - at)).filename().string();
  };
  EXPECT_NE(sandbox_of(first), sandbox_of(second));
  for (const std::string& name : {sandbox_of(first), sandbox_of(second)}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), name)) << name;
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), name + ".rerun")) << name;
  }
  EXPECT_NE(section.find("  stdout:  33 bytes, no line feed at the end\n"
                         "    | {\"decision\":\"block\",\"reason\":\"x\"}\n",
                         second),
            std::string::npos)
      << section;
}

// A case that fails before vrin runs, or whose vrin cannot start, keeps its sandbox too.
TEST_F(KeepSandboxTest, RunsThatNeverHappenedOrNeverStartedAreShownToo) {
  const fs::path not_executable = dir_.path() / "vrin";
  ASSERT_TRUE(test_support::write_file(not_executable, "#!/bin/sh\nexit 0\n"));
  struct Row {
    const char* name;
    std::string vrin;
    std::string tail;  // how the case's output ends
    std::size_t kept;
  };
  const Row rows[] = {
      {.name = "no vrin",
       .vrin = "/nonexistent/vrin",
       .tail = "LookupError { cause: Some(NotFoundError { path: \"/nonexistent/vrin\" }) }\n" +
               std::string(test_support::BACKTRACE_NOTE) + "\nsandbox kept, no run of vrin in it: $TMPDIR/.tmpXXXXXX\n",
       .kept = 1},
      {.name = "not executable",
       .vrin = not_executable.string(),
       .tail = "  stdin:   29 bytes, {\"session_id\":\"test-session\"}\n"
               "  status:  not run to its end: Os { code: 13, kind: PermissionDenied, message: \"Permission "
               "denied\" }\n"
               "  stderr:  empty\n"
               "  stdout:  empty\n",
       .kept = 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildRun run = run_suite({"--exact", "sentinel_equal_no_emit"},
                                   {{"VCL_KEEP_SANDBOX", "failed"}, {"VCL_BIN_EXE_vrin", row.vrin}});
    EXPECT_EQ(run.code, 101);
    const std::string section = placeless(failure_section(run.out, "sentinel_equal_no_emit"));
    EXPECT_TRUE(section.ends_with(row.tail)) << section;
    EXPECT_EQ(kept().size(), row.kept);
    (void)io::remove_tree(tmp().string());
    fs::create_directory(tmp());
  }
}

// What vrin wrote before its time limit's signal ended it is in the block, as for a run that
// ended by itself.
TEST_F(KeepSandboxTest, TheBlockOfATimedOutRunShowsWhatVrinWrote) {
  const ChildRun run = run_suite({"--exact", "sentinel_equal_no_emit"}, {{"VCL_KEEP_SANDBOX", "failed"},
                                                                          {"VCL_CHILD_TIMEOUT", "1"},
                                                                          {"FAKE_VRIN_WHEN", std::nullopt},
                                                                          {"FAKE_VRIN_FAULT", "write 2 5 hang"}});
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.err, "");
  const std::string section = placeless(failure_section(run.out, "sentinel_equal_no_emit"));
  EXPECT_TRUE(section.ends_with(
      "  status:  not run to its end: Custom { kind: TimedOut, error: \"vrin did not finish within 1 s\" }\n"
      "  stderr:  5 bytes, no line feed at the end\n"
      "    | eeeee\n"
      "  stdout:  2 bytes, no line feed at the end\n"
      "    | oo\n"))
      << section;
}

TEST_F(KeepSandboxTest, AllKeepsEverySandboxAndShowsOnlyTheFailedRuns) {
  const ChildRun run =
      run_suite({"--show-output", "--test-threads", "1", "step"}, {{"VCL_KEEP_SANDBOX", "all"}});
  EXPECT_EQ(run.code, 101) << run.out;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> names = kept();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(run.out.find("kept for a rerun"), run.out.rfind("kept for a rerun")) << run.out;
  EXPECT_NE(failure_section(run.out, MULTI_STEP).find("kept for a rerun"), std::string::npos) << run.out;

  // The passing case's bundle reruns it too: the same block decision, status 0.
  fs::path passed;
  for (const std::string& name : names) {
    if (name.ends_with(".rerun") && read_file(tmp() / name / "run-1" / "status") == "exit 0\n") passed = tmp() / name;
  }
  ASSERT_FALSE(passed.empty());
  const std::string decision = read_file(passed / "run-1" / "stdout").value_or("");
  EXPECT_NE(decision.find("\"decision\":\"block\""), std::string::npos) << decision;
  const std::string script = (passed / "run-1" / "rerun.sh").string();
  const ChildRun again = test_support::run_child({.program = "/usr/bin/env", .args = {"-i", "sh", script}});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, decision);
}

TEST_F(KeepSandboxTest, TheBlockIsWhereverTheCapturedOutputIs) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // in standard output, as the format writes it
    std::string err = {};
  };
  // The end of the block: the last line of standard error, then standard output.
  const std::string end = "\n    | \\tRuntimeError: \\u{1b}[31mboom\\u{1b}[0m\n  stdout:  empty\n";
  const Row rows[] = {
      {.name = "pretty", .args = {}, .out = end},
      {.name = "terse", .args = {"-q"}, .out = end},
      {.name = "json",
       .args = {"-Z", "unstable-options", "--format", "json"},
       .out = "\\n    | \\\\tRuntimeError: \\\\u{1b}[31mboom\\\\u{1b}[0m\\n  stdout:  empty\\n\" }"},
      {.name = "junit",
       .args = {"-Z", "unstable-options", "--format", "junit"},
       .out = "<![CDATA[    | \\tRuntimeError: \\u{1b}[31mboom\\u{1b}[0m]]>&#xA;<![CDATA[  stdout:  empty]]>"},
      {.name = "no capture", .args = {"--no-capture"}, .out = "", .err = end},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--exact", std::string(MULTI_STEP)});
    const ChildRun run = run_suite(args, {{"VCL_KEEP_SANDBOX", "failed"}, {"VCL_ENABLE_UNSTABLE", "1"}});
    EXPECT_EQ(run.code, 101);
    if (!row.out.empty()) {
      EXPECT_NE(run.out.find(row.out), std::string::npos) << run.out;
    }
    if (row.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    }
  }
}

TEST_F(KeepSandboxTest, UnsetKeepsNothingAndSaysHowToKeep) {
  const ChildRun run = run_suite({"--test-threads", "1", "step"}, {{"VCL_KEEP_SANDBOX", std::nullopt}});
  EXPECT_EQ(run.code, 101);
  // Without the block, a notice shows how the run ended and what vrin wrote on standard error.
  EXPECT_EQ(run.err,
            "warning: multi_step_mismatch_emits_block_with_step_count: vrin hook-idle exited with exit code 3; its "
            "standard error: \"Traceback (most recent call last):\\n  File \\\"vrin.py\\\", line 3, in "
            "<module>\\n\\tRuntimeError: \\u{1b}[31mboom\\u{1b}[0m\\n\"\n" +
                std::string(test_support::KEEP_SANDBOX_NOTE));
  EXPECT_EQ(run.out.find("kept for a rerun"), std::string::npos) << run.out;
  EXPECT_EQ(kept(), std::vector<std::string>());
  EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(KeepSandboxTest, AnyOtherValueEndsTheRunBeforeAnyCase) {
  struct Row {
    std::string value;
    std::string shown;
  };
  const Row rows[] = {
      {.value = "", .shown = ""},
      {.value = "yes", .shown = "yes"},
      {.value = "Failed", .shown = "Failed"},
      {.value = "failed\n", .shown = "failed\n"},
      {.value = "all\xff", .shown = "all\uFFFD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const ChildRun run = run_suite({}, {{"VCL_KEEP_SANDBOX", row.value}});
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test_support::normalise(run.err), "\nthread 'main' (TID) panicked at runner/run.cpp:L:C:\n"
                                                "VCL_KEEP_SANDBOX is `" + row.shown +
                                                    "`, should be `failed` or `all`.\n" +
                                                    test_support::BACKTRACE_NOTE);
    EXPECT_EQ(kept(), std::vector<std::string>());
    EXPECT_EQ(recorded().size(), 0u);
  }
}

}  // namespace
