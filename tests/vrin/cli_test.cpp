// End-to-end runs of the built vrin executable in a private product home.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/fd.hpp"
#include "tests/support/as_nobody.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/reference_inputs.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/json.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::EnvChanges;
using test_support::ChildRun;
using test_support::listing;
using test_support::read_file;
using test_support::write_file;

// Matched as raw text, so it relies on the decision being printed without spaces around the colon.
constexpr std::string_view BLOCK_MARKER = R"("decision":"block")";
// Serves both as what the set-up writes and as what a run must leave. Whole files are compared
// with it, so even an added newline at the end would fail a test.
constexpr std::string_view SEEN_1_10_9 = R"({"version":"1.10.9"})";
constexpr std::string_view SEEN_1_10_10 = R"({"version":"1.10.10"})";
// Compared with the full listing of the home, so a temporary or lock file left behind fails a test
// just as a missing file does.
constexpr std::string_view HOME_LISTING = "CHANGELOG.md last-seen-version.json vrinery";

// Runs `argv` (argv[0] is the program) with exactly `env` as its environment and `input` on
// standard input.
ChildRun run(std::vector<std::string> argv, const EnvChanges& env, std::string_view input = "") {
  const std::string program = argv.front();
  argv.erase(argv.begin());
  return test_support::run_child(
      {.program = program, .args = std::move(argv), .env = env, .env_from_scratch = true, .input = std::string(input)});
}

class VrinRunTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. With an empty path, home() would be
  // the relative path "home", and the tests would write into the current directory.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path sentinel() const { return home() / "last-seen-version.json"; }

  // The reference set-up: a Perch for "test-session", the changelog, a Sentinel at 1.10.9.
  void write_reference_home() {
    // A failed ASSERT leaves only this helper, not the calling test. Tests with several rows or
    // trials call it again each time, which puts the Sentinel back to 1.10.9 after a run that
    // moved it.
    ASSERT_TRUE(write_file(home() / "vrinery" / "test-vrin" / "ready", ""));
    ASSERT_TRUE(write_file(home() / "vrinery" / "test-vrin" / "info.json", test_support::PERCH_RECORD));
    ASSERT_TRUE(write_file(home() / "CHANGELOG.md", suite::CHANGELOG_FIXTURE));
    ASSERT_TRUE(write_file(sentinel(), SEEN_1_10_9));
  }

  ChildRun run_vrin(std::vector<std::string> args, const EnvChanges& env, std::string_view input = "") {
    args.insert(args.begin(), VCL_VRIN_EXE);
    return run(std::move(args), env, input);
  }

  EnvChanges hook_env() const {
    return {{"ZOR_HOME", home().string()},
            {"REZAZU_PLUGIN_ROOT", home().string()},
            {"ZOR_OVERRIDE_PKG_VERSION", "1.10.10"}};
  }

  test_support::TempDir dir_;
};

TEST_F(VrinRunTest, HookIdleBlockIsOneJsonLineAndRecordsTheVersion) {
  write_reference_home();

  const ChildRun run = run_vrin({"hook-idle"}, hook_env(), test_support::PAYLOAD);

  EXPECT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("}\n")) << run.out;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  const text::json::ParseResult parsed = text::json::parse(run.out);
  ASSERT_TRUE(parsed.ok()) << run.out;
  const text::json::Value* decision = parsed->find("decision");
  ASSERT_TRUE(decision != nullptr && decision->as_string() != nullptr);
  EXPECT_EQ(*decision->as_string(), "block");
  EXPECT_EQ(read_file(sentinel()), SEEN_1_10_10);
  // No temporary file is left beside the Sentinel, and no Perch got a marker.
  EXPECT_EQ(listing(home()), HOME_LISTING);
  EXPECT_EQ(listing(home() / "vrinery" / "test-vrin"), "info.json ready");
}

TEST_F(VrinRunTest, HookIdleStaysSilentAndSucceedsOnBadInput) {
  struct Row {
    std::string_view name;
    std::string_view payload;
    bool with_home = true;
  };
  const Row rows[] = {
      {.name = "garbage payload", .payload = "\xff\xfe not json at all"},
      {.name = "empty payload", .payload = ""},
      {.name = "no ZOR_HOME", .payload = test_support::PAYLOAD, .with_home = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_reference_home();
    EnvChanges env = hook_env();
    if (!row.with_home) env.erase(env.begin());

    const ChildRun run = run_vrin({"hook-idle"}, env, row.payload);

    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(sentinel()), SEEN_1_10_9);
  }
}

TEST_F(VrinRunTest, HookIdleSucceedsWhenTheSentinelCannotBeWritten) {
  write_reference_home();
  fs::remove(sentinel());
  ASSERT_TRUE(write_file(sentinel() / "occupied", "x"));  // a directory where the Sentinel belongs

  const ChildRun run = run_vrin({"hook-idle"}, hook_env(), test_support::PAYLOAD);

  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "vrin hook-idle: cannot read last-seen-version.json: Is a directory; it is left as "
            "it is and nothing is announced\n");
  EXPECT_EQ(listing(home()), HOME_LISTING);
  EXPECT_EQ(listing(sentinel()), "occupied");
}

// When standard output cannot take the block decision, the Sentinel stays behind, so the
// next stop, with a healthy output, announces the same change.
TEST_F(VrinRunTest, UndeliveredAnnouncementKeepsTheSentinelForTheNextStop) {
  struct Row {
    std::string_view name;
    std::string target;  // the launcher's standard output target
    std::string_view reason;
  };
  const Row rows[] = {
      {.name = "full device", .target = "/dev/full", .reason = "No space left on device"},
      {.name = "closed pipe", .target = "closed-pipe", .reason = "Broken pipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_reference_home();

    const ChildRun lost =
        run({VRIN_LAUNCHER_EXE, "stdout", row.target, VCL_VRIN_EXE, "hook-idle"}, hook_env(),
            test_support::PAYLOAD);

    EXPECT_EQ(lost.code, 0);
    EXPECT_EQ(lost.err, "vrin hook-idle: standard output did not take the version "
                        "announcement: " + std::string(row.reason) +
                        "; last-seen-version.json is kept so that the next stop announces "
                        "again\n");
    EXPECT_EQ(read_file(sentinel()), SEEN_1_10_9);
    EXPECT_EQ(listing(home()), HOME_LISTING);

    const ChildRun next = run_vrin({"hook-idle"}, hook_env(), test_support::PAYLOAD);

    EXPECT_NE(next.out.find(BLOCK_MARKER), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("<old>1.10.9</old>"), std::string::npos) << next.out;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(read_file(sentinel()), SEEN_1_10_10);
  }
}

// A Sentinel that exists but cannot be read may hold a version not yet announced: it is
// neither replaced nor taken as absent. Only a user other than root meets a file it may not
// read, so as root vrin runs as "nobody", in a home that user owns and may write to.
TEST_F(VrinRunTest, UnreadableSentinelIsLeftAsItIs) {
  write_reference_home();
  std::vector<std::string> argv = {VCL_VRIN_EXE, "hook-idle"};
  const test_support::NobodysCopies copies({VCL_VRIN_EXE});
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "running as root and no user \"nobody\" exists";
    if (!copies.unreachable().empty()) GTEST_SKIP() << "running as root and nobody cannot reach " << copies.unreachable();
    fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(::chown(home().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    argv = test_support::AS_NOBODY;
    argv.insert(argv.end(), {copies[VCL_VRIN_EXE], "hook-idle"});
  }
  fs::permissions(sentinel(), fs::perms::none);

  const ChildRun run_result = run(argv, hook_env(), test_support::PAYLOAD);

  EXPECT_EQ(run_result.code, 0);
  EXPECT_EQ(run_result.out, "");
  EXPECT_EQ(run_result.err,
            "vrin hook-idle: cannot read last-seen-version.json: Permission denied; it is left "
            "as it is and nothing is announced\n");
  EXPECT_EQ(fs::status(sentinel()).permissions(), fs::perms::none);
  EXPECT_EQ(read_file(sentinel()), SEEN_1_10_9);
  EXPECT_EQ(listing(home()), HOME_LISTING);
}

// A run that cannot get its turn on the home within 2 seconds gives up without a word on
// standard output and without touching the Sentinel, so the host's stop never hangs.
TEST_F(VrinRunTest, RunWaitingTooLongForTheHomeAnnouncesNothing) {
  write_reference_home();
  const io::UniqueFd held(::open(home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  const ChildRun run = run_vrin({"hook-idle"}, hook_env(), test_support::PAYLOAD);

  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vrin hook-idle: another run held " + home().string() +
                         " for 2 seconds; this stop announces nothing\n");
  EXPECT_EQ(read_file(sentinel()), SEEN_1_10_9);
  EXPECT_EQ(listing(home()), HOME_LISTING);
}

// version-remind writes the Sentinel in a turn on the home's lock, as hook-idle reads,
// compares and records it: a rollback never lands between a hook-idle's read and its
// record, where that record would undo it. It waits as hook-idle waits, and a holder that
// keeps the home for all of 2 seconds makes it fail with nothing written.
TEST_F(VrinRunTest, VersionRemindWritesInItsTurnOnTheHome) {
  write_reference_home();
  ASSERT_TRUE(write_file(sentinel(), SEEN_1_10_10));
  const EnvChanges env = {{"ZOR_HOME", home().string()}};
  io::UniqueFd held(::open(home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  const ChildRun refused = run_vrin({"version-remind", "1.10.9"}, env);

  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "vrin version-remind: another run held " + home().string() +
                             " for 2 seconds; the version is not recorded\n");
  EXPECT_EQ(read_file(sentinel()), SEEN_1_10_10);
  EXPECT_EQ(listing(home()), HOME_LISTING);

  // Released while it waits: the write follows the release, never precedes it.
  ChildRun waited;
  std::thread remind([&] { waited = run_vrin({"version-remind", "1.10.9"}, env); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::optional<std::string> while_held = read_file(sentinel());
  held.reset();
  remind.join();

  EXPECT_EQ(while_held, SEEN_1_10_10);
  EXPECT_EQ(waited.code, 0) << waited.err;
  EXPECT_EQ(waited.err, "");
  EXPECT_EQ(read_file(sentinel()), SEEN_1_10_9);
}

// Stops of several sessions at one instant: however many runs start together on one home,
// exactly one of them announces, and the Sentinel ends whole at the new version.
class HookIdleTogetherTest : public VrinRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(HookIdleTogetherTest, AnnouncesExactlyOnce) {
  const int runs = GetParam();
  const fs::path outputs = dir_.path() / "outputs";
  std::string all_exit_zero;
  for (int i = 0; i < runs; ++i) all_exit_zero += "exit 0\n";

  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    write_reference_home();
    fs::remove_all(outputs);
    fs::create_directories(outputs);

    const ChildRun launched =
        run({VRIN_LAUNCHER_EXE, "together", std::to_string(runs), outputs.string(),
             VCL_VRIN_EXE, "hook-idle"},
            hook_env(), test_support::PAYLOAD);

    ASSERT_EQ(launched.code, 0) << launched.err;
    EXPECT_EQ(launched.out, all_exit_zero);
    int blocks = 0;
    for (int i = 0; i < runs; ++i) {
      const std::string out = read_file(outputs / ("out." + std::to_string(i))).value_or("?");
      if (out.find(BLOCK_MARKER) != std::string::npos) {
        ++blocks;
      } else {
        EXPECT_EQ(out, "") << "run " << i;
      }
      EXPECT_EQ(read_file(outputs / ("err." + std::to_string(i))), "") << "run " << i;
    }
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(read_file(sentinel()), SEEN_1_10_10);
    EXPECT_EQ(listing(home()), HOME_LISTING);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, HookIdleTogetherTest, ::testing::Values(2, 10, 50));

// One command line with its expected effects. Fields a row leaves out expect status 0, no Sentinel
// and two silent streams, so each row names just what differs.
struct CommandRow {
  std::string_view name;
  std::vector<std::string> args;
  int status = 0;
  std::string_view sentinel = "";  // "" when no Sentinel may exist afterwards
  std::string_view out_has = "";   // text standard output must contain ("" when it must be empty)
  std::string_view err_has = "";   // text standard error must contain ("" when it must be empty)
};

TEST_F(VrinRunTest, CommandLineExitCodesAndEffects) {
  const CommandRow rows[] = {
      {.name = "remind valid", .args = {"version-remind", "1.10.9"}, .sentinel = SEEN_1_10_9},
      {.name = "remind with pre-release and build",
       .args = {"version-remind", "1.0.0-alpha.1+build.5"},
       .sentinel = R"({"version":"1.0.0-alpha.1+build.5"})"},
      {.name = "remind not semver", .args = {"version-remind", "not-a-version"}, .status = 1,
       .err_has = "error: `not-a-version` is not a valid semver version: "},
      {.name = "remind missing version", .args = {"version-remind"}, .status = 2,
       .err_has = "usage: vrin"},
      {.name = "remind extra argument", .args = {"version-remind", "1.0.0", "2.0.0"}, .status = 2,
       .err_has = "usage: vrin"},
      {.name = "no command", .args = {}, .status = 2, .err_has = "usage: vrin"},
      {.name = "unknown command", .args = {"frobnicate"}, .status = 2,
       .err_has = "unknown command `frobnicate`"},
      {.name = "help", .args = {"--help"}, .out_has = "usage: vrin"},
      {.name = "short help", .args = {"-h"}, .out_has = "usage: vrin"},
      {.name = "version", .args = {"--version"}, .out_has = "vrin 1.10.10\n"},
      {.name = "short version", .args = {"-V"}, .out_has = "vrin 1.10.10\n"},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(home());
    fs::remove(sentinel());
    const ChildRun run = run_vrin(row.args, {{"ZOR_HOME", home().string()}});

    EXPECT_EQ(run.code, row.status) << run.err;
    EXPECT_EQ(read_file(sentinel()).value_or(""), row.sentinel);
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
  const ChildRun run = run_vrin({"version-remind", "1.10.9"}, {});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("ZOR_HOME"), std::string::npos) << run.err;
}

TEST_F(VrinRunTest, VersionRemindShortensALongInvalidArgument) {
  const ChildRun run =
      run_vrin({"version-remind", std::string(100000, 'x')}, {{"ZOR_HOME", home().string()}});
  EXPECT_EQ(run.code, 1);
  EXPECT_LT(run.err.size(), 300u) << run.err;
  EXPECT_NE(run.err.find("semver"), std::string::npos) << run.err;
}

}  // namespace
