// What VCL_KEEP_SANDBOX keeps, attacked: secrets in the suite's environment, mounts in the
// sandbox at its snapshot and at its rerun (unshare -m), another user racing a root rerun on
// a shared temporary directory (setpriv), a file that grows while it is saved, trees deeper
// than any path. Real processes throughout: the built suite against the fake vrin, rerun.sh
// under sh, and the snapshot taken by tests/cases/helpers/snapshot_probe.cpp on a case's stack.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/fd.hpp"
#include "io/remove_tree.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/secrets.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ChildRun;
using test_support::EnvChanges;
using test_support::read_file;

constexpr std::string_view MULTI_STEP = "multi_step_mismatch_emits_block_with_step_count";

bool is_root_with(const char* tool) {
  return ::geteuid() == 0 && std::system((std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The permission bits and owner of `path` itself.
std::pair<unsigned, uid_t> mode_and_owner(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {0, 0};
  return {info.st_mode & 07777, info.st_uid};
}

// LEVELS directories "d" each in the one before under `top`, and a file "bottom" holding
// `content` in the deepest, made by descriptor since the path is longer than any may be.
void make_deep_tree(const fs::path& top, int levels, const std::string& content) {
  io::UniqueFd dir(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(dir.get(), "d", 0755), 0);
    dir.reset(::openat(dir.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
  }
  io::UniqueFd file(::openat(dir.get(), "bottom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
  ASSERT_TRUE(file);
  ASSERT_FALSE(io::write_all(file.get(), content));
}

// The content of "bottom" at the foot of such a tree, and the mode of its file.
std::optional<std::pair<std::string, unsigned>> deep_bottom(const fs::path& top, int levels) {
  io::UniqueFd dir(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; dir && level < levels; ++level) dir.reset(::openat(dir.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  io::UniqueFd file(::openat(dir.get(), "bottom", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return std::nullopt;
  const io::Result<std::string> bytes = io::read_all(file.get());
  if (!bytes.ok()) return std::nullopt;
  return std::make_pair(*bytes, static_cast<unsigned>(info.st_mode & 07777));
}

// The suite, run with a private TMPDIR against the fake vrin that fails (status 3) when it
// finds the Sentinel of the multi-step case, recording each run; sandboxes of failed cases kept.
class KeptEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const fs::path& dir : {tmp(), records(), outside()}) fs::create_directory(dir);
    ASSERT_TRUE(test_support::write_file(outside() / "keep-me", "outside data"));
    fs::permissions(outside() / "keep-me", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(outside(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override { (void)io::remove_tree(dir_.path().string()); }

  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path records() const { return dir_.path() / "records"; }
  fs::path outside() const { return dir_.path() / "outside"; }

  ChildRun run_suite(const EnvChanges& changes) const {
    EnvChanges env = {{"TMPDIR", tmp().string()},
                      {"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                      {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()},
                      {"FAKE_VRIN_RECORD", records().string()},
                      {"FAKE_VRIN_FAULT", "exit 3"},
                      {"FAKE_VRIN_WHEN", "{\"version\":\"1.10.5\"}"},
                      {"VCL_KEEP_SANDBOX", "failed"}};
    for (const auto& removed : test_support::withheld_variables_removed()) env.push_back(removed);
    env.insert(env.end(), changes.begin(), changes.end());
    return test_support::run_child(
        {.program = test_support::SUITE_EXE.string(), .args = {"--exact", std::string(MULTI_STEP)}, .env = env});
  }

  // The one kept sandbox and its first bundle.
  std::pair<fs::path, fs::path> kept() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), 2u);
    if (names.size() != 2) return {};
    return {tmp() / names[0], tmp() / names[1] / "run-1"};
  }

  int record_count() const {
    int n = 0;
    while (fs::exists(records() / ("run." + std::to_string(n + 1)))) ++n;
    return n;
  }
  std::string record(int n) const { return read_file(records() / ("run." + std::to_string(n))).value_or(""); }

  // rerun.sh started by sh with exactly the environment `env`.
  static ChildRun rerun(const fs::path& bundle, const EnvChanges& env = {}) {
    return test_support::run_child(
        {.program = "/bin/sh", .args = {(bundle / "rerun.sh").string()}, .env = env, .env_from_scratch = true});
  }

  void expect_outside_untouched() const {
    EXPECT_EQ(read_file(outside() / "keep-me"), "outside data");
    EXPECT_EQ(mode_and_owner(outside() / "keep-me"), std::make_pair(0600u, ::geteuid()));
  }

  test_support::TempDir dir_{"vcl-evidence"};
};

TEST_F(KeptEvidenceTest, SecretsStayOutOfTheBundleAndComeFromTheRerunnersEnvironment) {
  const EnvChanges secrets = {{"GITHUB_TOKEN", "ghp_SECRET-one"},
                              {"AWS_SECRET_ACCESS_KEY", "SECRET-two"},
                              {"CI_JOB_TOKEN", "SECRET-three"},
                              {"DATABASE_URL", "postgres://me:SECRET-four@db.example/x"},
                              {"PLAIN_SETTING", "shown as it is"}};
  const ChildRun run = run_suite(secrets);
  ASSERT_EQ(run.code, 101) << run.out << run.err;
  const auto [sandbox, bundle] = kept();
  ASSERT_FALSE(bundle.empty());

  // No file the suite kept holds a secret value, nor does the report.
  for (const auto& entry : fs::recursive_directory_iterator(tmp())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).value_or("").find("SECRET-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(run.out.find("SECRET-"), std::string::npos);
  using namespace std::string_literals;
  const std::string environ_file = read_file(bundle / "environ").value_or("");
  for (const char* name : {"GITHUB_TOKEN", "AWS_SECRET_ACCESS_KEY", "CI_JOB_TOKEN", "DATABASE_URL"}) {
    EXPECT_NE(environ_file.find("\0"s + name + "=<withheld>\0"s), std::string::npos) << name;
  }
  EXPECT_NE(environ_file.find("\0PLAIN_SETTING=shown as it is\0"s), std::string::npos);
  const std::string summary = read_file(bundle / "summary.txt").value_or("");
  const std::size_t line = summary.find("\n           withheld: ");
  ASSERT_NE(line, std::string::npos) << summary;
  const std::string withheld = summary.substr(line, summary.find('\n', line + 1) - line);
  for (const char* name : {"GITHUB_TOKEN", "AWS_SECRET_ACCESS_KEY", "CI_JOB_TOKEN", "DATABASE_URL"}) {
    EXPECT_NE(withheld.find(std::string(" ") + name), std::string::npos) << withheld;
  }
  EXPECT_EQ(withheld.find("PLAIN_SETTING"), std::string::npos);
  EXPECT_NE(run.out.find(withheld), std::string::npos) << "the block shows them too";

  // Given the secrets, the rerun is the run, byte for byte.
  ASSERT_EQ(record_count(), 1);
  const ChildRun again = rerun(bundle, secrets);
  EXPECT_EQ(again.code, 3) << again.err;
  ASSERT_EQ(record_count(), 2);
  EXPECT_TRUE(record(2) == record(1)) << record(2) << "\nthe run's:\n" << record(1);

  // Without one, nothing runs and nothing of the sandbox changes.
  ASSERT_TRUE(test_support::write_file(sandbox / "left-by-the-rerun", "x"));
  EnvChanges missing = secrets;
  missing.erase(missing.begin() + 2);
  const ChildRun refused = rerun(bundle, missing);
  EXPECT_EQ(refused.code, 125);
  EXPECT_EQ(refused.err,
            "rerun.sh: CI_JOB_TOKEN is not set: its value was withheld from this bundle, give it in the environment "
            "of the rerun\n");
  EXPECT_EQ(record_count(), 2);
  EXPECT_TRUE(fs::exists(sandbox / "left-by-the-rerun"));
}

TEST_F(KeptEvidenceTest, AMountInTheSandboxIsNeitherSavedNorCrossed) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "POSIX has no mount ids: a bind mount of the sandbox's own file system shows as a directory";
#endif
  if (!is_root_with("unshare -m true")) GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
  ASSERT_TRUE(test_support::write_file(dir_.path() / "box" / "own-file", "mine"));
  fs::permissions(dir_.path() / "box", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir_.path() / "box" / "own-file", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
  const fs::path copy = dir_.path() / "copy";
  // At the snapshot: the outside directory bound on box/mnt is named, not copied.
  const ChildRun snapshot = test_support::run_child(
      {.program = "unshare",
       .args = {"-m", "--propagation", "private", "/bin/sh", "-c",
                "mkdir \"$1/mnt\" && mount --bind \"$2\" \"$1/mnt\" && exec \"$3\" \"$1\" \"$4\"", "sh",
                (dir_.path() / "box").string(), outside().string(), SNAPSHOT_PROBE_EXE, copy.string()}});
  EXPECT_EQ(snapshot.code, 0) << snapshot.err;
  EXPECT_EQ(snapshot.out, "problem: \nnot saved: mnt\nbytes: 4\n0755 .\n0644 own-file\n") << snapshot.out;
  EXPECT_EQ(test_support::listing(copy), "own-file");
  expect_outside_untouched();

  // At the rerun: a mount on the sandbox stops it before anything changes.
  ASSERT_EQ(run_suite({}).code, 101);
  const auto [sandbox, bundle] = kept();
  ASSERT_FALSE(bundle.empty());
  ASSERT_TRUE(test_support::write_file(sandbox / "left-by-the-run", "x"));
  const ChildRun again = test_support::run_child(
      {.program = "unshare",
       .args = {"-m", "--propagation", "private", "/bin/sh", "-c",
                "mkdir \"$1/mnt\" && mount --bind \"$2\" \"$1/mnt\" && sh \"$3\"; status=$?; "
                "ls \"$1/mnt\"; exit $status",
                "sh", sandbox.string(), outside().string(), (bundle / "rerun.sh").string()}});
  EXPECT_EQ(again.code, 125);
  EXPECT_EQ(again.out, "keep-me\n");
  EXPECT_EQ(again.err, "rerun.sh: " + sandbox.string() + "/mnt is a mount point, so the sandbox is left as it is\n");
  EXPECT_EQ(record_count(), 1);
  EXPECT_TRUE(fs::exists(sandbox / "left-by-the-run"));
  expect_outside_untouched();
}

TEST_F(KeptEvidenceTest, AnotherUsersRenameRaceNeverRedirectsARootRerun) {
  if (!is_root_with("setpriv --reuid 65534 --regid 65534 --clear-groups true")) {
    GTEST_SKIP() << "needs root and setpriv";
  }
  // A shared temporary directory, as /tmp is; the outside file is root's own.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(tmp(), fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(run_suite({}).code, 101);
  const auto [sandbox, bundle] = kept();
  ASSERT_FALSE(bundle.empty());
  const fs::path target = outside() / "keep-me";

  // The other user renames directories of its own, full of links to the outside file, onto
  // the sandbox's path whenever it is free.
  const std::string race =
      "cd \"$1\" || exit 1; while :; do mkdir -p e$$ && ln -sf \"$2\" e$$/CHANGELOG.md && "
      "ln -sf \"$2\" e$$/last-seen-version.json && ln -sfn \"$3\" e$$/vrinery; mv -T e$$ \"$4\" 2>/dev/null; done";
  const pid_t attacker = ::fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    ::setpgid(0, 0);
    ::execlp("setpriv", "setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "/bin/sh", "-c",
             race.c_str(), "sh", tmp().c_str(), target.c_str(), outside().c_str(), sandbox.filename().c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int round = 0; round < 20; ++round) {
    (void)io::remove_tree(sandbox.string());
    const ChildRun again = rerun(bundle);
    EXPECT_TRUE(again.code == 3 || again.code == 125) << again.code << again.err;
    if (again.code == 125) {
      EXPECT_NE(again.err.find("is owned by another user, so it is left as it is"), std::string::npos) << again.err;
    }
  }
  ::kill(-attacker, SIGKILL);
  ::waitpid(attacker, nullptr, 0);
  expect_outside_untouched();
  EXPECT_EQ(mode_and_owner(outside()), std::make_pair(0755u, ::geteuid()));
}

// The other user of a shared temporary directory makes SANDBOX.rerun as soon as it sees a
// sandbox appear (inotify), before the suite makes it: the block says no bundle was made,
// and the case fails as it fails anyway.
TEST_F(KeptEvidenceTest, AnotherUsersDirectoryInTheWayOfTheBundleIsNamedAndTheVerdictStays) {
  if (!is_root_with("true")) GTEST_SKIP() << "needs root, to be another user";
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(tmp(), fs::perms::all | fs::perms::sticky_bit);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(ready[0]);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || watch < 0 ||
        ::inotify_add_watch(watch, tmp().c_str(), IN_CREATE | IN_ONLYDIR) < 0 || ::write(ready[1], "r", 1) != 1) {
      ::_exit(1);
    }
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.size() == 10 && name.starts_with(".tmp")) (void)::mkdir((tmp() / (name + ".rerun")).c_str(), 0700);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The other user may come too late to a run: the first run it wins is looked at.
  std::string won;
  for (int attempt = 0; attempt < 50 && won.empty(); ++attempt) {
    const ChildRun run = run_suite({});
    EXPECT_EQ(run.code, 101);
    EXPECT_NE(run.out.find("exit non-zero: ExitStatus(ExitStatus(3))"), std::string::npos) << run.out;
    if (run.out.find("rerun:   none,") != std::string::npos) won = run.out;
    // Emptied, not removed: the other user watches this very directory.
    for (const auto& entry : fs::directory_iterator(tmp())) (void)io::remove_tree(entry.path().string());
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ASSERT_FALSE(won.empty()) << "the other user never came first";
  const std::size_t line = won.find("  rerun:   none, the bundle could not be made: ");
  ASSERT_NE(line, std::string::npos) << won;
  const std::string text = won.substr(line, won.find('\n', line) - line);
  EXPECT_TRUE(text.ends_with(".rerun is another user's, so no bundle is made there")) << text;
  EXPECT_NE(text.find(tmp().string() + "/.tmp"), std::string::npos) << text;
}

TEST_F(KeptEvidenceTest, AFileThatGrowsWhileItIsSavedIsReadOnlyToTheBound) {
  const fs::path box = dir_.path() / "box";
  fs::create_directory(box);
  // Sparse: 16 MiB less 4 KiB when it is first seen, then 64 MiB more at a time.
  const std::string grow =
      "truncate -s 16773120 \"$1\" && i=0; while [ $i -lt 1024 ]; do truncate -s +64M \"$1\"; i=$((i+1)); done";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::execl("/bin/sh", "sh", "-c", grow.c_str(), "sh", (box / "grows").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  while (!fs::exists(box / "grows") || fs::file_size(box / "grows") < (std::uintmax_t{17} << 20)) {
    ::usleep(1000);
  }
  const ChildRun run = test_support::run_child({.program = SNAPSHOT_PROBE_EXE,
                                                .args = {box.string(), (dir_.path() / "copy").string()},
                                                .measure_peak = true});
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "problem: its files hold more than 16 MiB\nbytes: 0\n");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory counts too; the bound is for plain builds.
  EXPECT_LT(run.peak_kib, 96 * 1024) << "read past the bound";
#endif
  EXPECT_FALSE(fs::exists(dir_.path() / "copy"));
}

TEST_F(KeptEvidenceTest, DeepTreesAreSavedWithinTheBoundsAndPutBackBeyondAnyPathLength) {
  struct Row {
    int levels;
    std::string problem;
  };
  const Row rows[] = {{.levels = 5000, .problem = "it holds more than 4096 entries"}, {.levels = 3000, .problem = ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.levels);
    const fs::path box = dir_.path() / "box";
    const fs::path copy = dir_.path() / "copy";
    fs::create_directory(box);
    make_deep_tree(box, row.levels, "at the bottom");
    const ChildRun run = test_support::run_child({.program = SNAPSHOT_PROBE_EXE, .args = {box.string(), copy.string()}});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("problem: " + row.problem + "\n")) << run.out.substr(0, 200);
    if (row.problem.empty()) {
      // Put back over a sandbox holding something else, as rerun.sh does.
      const std::string modes = run.out.substr(run.out.find('\n', run.out.find("\nbytes: ") + 1) + 1);
      (void)io::remove_tree(box.string());
      ASSERT_TRUE(test_support::write_file(box / "stray", "x"));
      const ChildRun restored = test_support::run_child({.program = test_support::SUITE_EXE.string(),
                                                         .args = {"--restore-sandbox", copy.string(), box.string()},
                                                         .input = modes});
      EXPECT_EQ(restored.code, 0) << restored.err;
      EXPECT_EQ(deep_bottom(box, row.levels), std::make_pair(std::string("at the bottom"), 0640u));
      EXPECT_FALSE(fs::exists(box / "stray"));
    }
    (void)io::remove_tree(box.string());
    (void)io::remove_tree(copy.string());
  }
}

}  // namespace
