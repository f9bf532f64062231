// End-to-end runs of the built vrin executable in a private product home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "reference_inputs.hpp"
#include "temp_dir.hpp"
#include "text/json.hpp"

namespace {

namespace fs = std::filesystem;
using vrin_test::listing;
using vrin_test::read_text;
using vrin_test::write_text;

struct VrinResult {
  int status = -1;  // exit code, or -1 when vrin did not exit normally
  std::string out;
  std::string err;
};

class VrinRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path sentinel() const { return home() / "last-seen-version.json"; }

  // The reference set-up: a Perch for "test-session", the changelog, a Sentinel at 1.10.9.
  void write_reference_home() {
    write_text(home() / "vrinery" / "test-vrin" / "ready", "");
    write_text(home() / "vrinery" / "test-vrin" / "info.json", vrin_test::PERCH_RECORD);
    write_text(home() / "CHANGELOG.md", suite::CHANGELOG_FIXTURE);
    write_text(sentinel(), R"({"version":"1.10.9"})");
  }

  // Runs vrin with exactly `env` as its environment and `input` as standard input;
  // the streams go through files, so no pipe can fill up.
  VrinResult run_vrin(const std::vector<std::string>& args, const std::vector<std::string>& env,
          std::string_view input = "") {
    const fs::path in = dir_.path() / "stdin";
    const fs::path out = dir_.path() / "stdout";
    const fs::path err = dir_.path() / "stderr";
    write_text(in, input);

    std::vector<std::string> argv_text{VCL_VRIN_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (std::string& var : env_text) envp.push_back(var.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    VrinResult result;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << VCL_VRIN_EXE;
      return result;
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    result.out = read_text(out).value_or("");
    result.err = read_text(err).value_or("");
    return result;
  }

  std::vector<std::string> hook_env() const {
    return {"ZOR_HOME=" + home().string(), "REZAZU_PLUGIN_ROOT=" + home().string(),
            "ZOR_OVERRIDE_PKG_VERSION=1.10.10"};
  }

  vrin_test::TempDir dir_;
};

TEST_F(VrinRunTest, HookIdleBlockIsOneJsonLineAndRecordsTheVersion) {
  write_reference_home();

  const VrinResult run = run_vrin({"hook-idle"}, hook_env(), vrin_test::PAYLOAD);

  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("}\n")) << run.out;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  const text::json::ParseResult parsed = text::json::parse(run.out);
  ASSERT_TRUE(parsed.ok()) << run.out;
  const text::json::Value* decision = parsed->find("decision");
  ASSERT_TRUE(decision != nullptr && decision->as_string() != nullptr);
  EXPECT_EQ(*decision->as_string(), "block");
  EXPECT_EQ(read_text(sentinel()), R"({"version":"1.10.10"})");
  // No temporary file is left beside the Sentinel, and no Perch got a marker.
  EXPECT_EQ(listing(home()), "CHANGELOG.md last-seen-version.json vrinery");
  EXPECT_EQ(listing(home() / "vrinery" / "test-vrin"), "info.json ready");
}

TEST_F(VrinRunTest, HookIdleStaysSilentAndSucceedsOnBadInput) {
  struct Row {
    std::string_view name;
    std::string_view payload;
    bool with_home;
  };
  const Row rows[] = {
      {"garbage payload", "\xff\xfe not json at all", true},
      {"empty payload", "", true},
      {"no ZOR_HOME", vrin_test::PAYLOAD, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_reference_home();
    std::vector<std::string> env = hook_env();
    if (!row.with_home) env.erase(env.begin());

    const VrinResult run = run_vrin({"hook-idle"}, env, row.payload);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_text(sentinel()), R"({"version":"1.10.9"})");
  }
}

TEST_F(VrinRunTest, HookIdleSucceedsWhenTheSentinelCannotBeWritten) {
  write_reference_home();
  fs::remove(sentinel());
  write_text(sentinel() / "occupied", "x");  // a directory where the Sentinel belongs

  const VrinResult run = run_vrin({"hook-idle"}, hook_env(), vrin_test::PAYLOAD);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
  EXPECT_EQ(listing(home()), "CHANGELOG.md last-seen-version.json vrinery");
}

struct CommandRow {
  std::string_view name;
  std::vector<std::string> args;
  int status;
  std::string_view sentinel;  // "" when no Sentinel may exist afterwards
  std::string_view out_has;   // text standard output must contain ("" when it must be empty)
  std::string_view err_has;   // text standard error must contain ("" when it must be empty)
};

TEST_F(VrinRunTest, CommandLineExitCodesAndEffects) {
  const CommandRow rows[] = {
      {"remind valid", {"version-remind", "1.10.9"}, 0, R"({"version":"1.10.9"})", "", ""},
      {"remind with pre-release and build", {"version-remind", "1.0.0-alpha.1+build.5"}, 0,
       R"({"version":"1.0.0-alpha.1+build.5"})", "", ""},
      {"remind not semver", {"version-remind", "not-a-version"}, 1, "", "",
       "error: `not-a-version` is not a valid semver version: "},
      {"remind missing version", {"version-remind"}, 2, "", "", "usage: vrin"},
      {"remind extra argument", {"version-remind", "1.0.0", "2.0.0"}, 2, "", "", "usage: vrin"},
      {"no command", {}, 2, "", "", "usage: vrin"},
      {"unknown command", {"frobnicate"}, 2, "", "", "unknown command `frobnicate`"},
      {"help", {"--help"}, 0, "", "usage: vrin", ""},
      {"short help", {"-h"}, 0, "", "usage: vrin", ""},
      {"version", {"--version"}, 0, "", "vrin 1.10.10\n", ""},
      {"short version", {"-V"}, 0, "", "vrin 1.10.10\n", ""},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(home());
    fs::remove(sentinel());
    const VrinResult run = run_vrin(row.args, {"ZOR_HOME=" + home().string()});

    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(read_text(sentinel()).value_or(""), row.sentinel);
    if (row.out_has.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(row.out_has), std::string::npos) << run.out;
    }
    if (row.err_has.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(row.err_has), std::string::npos) << run.err;
    }
  }
}

TEST_F(VrinRunTest, VersionRemindNeedsAHome) {
  const VrinResult run = run_vrin({"version-remind", "1.10.9"}, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("ZOR_HOME"), std::string::npos) << run.err;
}

TEST_F(VrinRunTest, VersionRemindShortensALongInvalidArgument) {
  const VrinResult run =
      run_vrin({"version-remind", std::string(100000, 'x')}, {"ZOR_HOME=" + home().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.err.size(), 300u) << run.err;
  EXPECT_NE(run.err.find("semver"), std::string::npos) << run.err;
}

}  // namespace
