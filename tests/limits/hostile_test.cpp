// The built suite in hostile surroundings: a file-size limit, a temporary directory that
// cannot be used or is set empty, and a vrin that leaves in its sandbox directories their
// owner may not enter and links that lead out of it. Each ends in an error that names what
// failed, or passes; none ends in a death, and nothing is left in the temporary directory.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/fd.hpp"
#include "io/remove_tree.hpp"
#include "tests/support/as_nobody.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::EnvChanges;
using test_support::ChildRun;
using test_support::one_failed;
using test_support::one_passed;

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

std::string unwrap_failure(const std::string& path, const std::string& os_error) {
  return "called `Result::unwrap()` on an `Err` value: PathError { path: \"" + path + "\", err: " + os_error + " }";
}

// The command that runs `argv` as an unprivileged user, where modes bind: through setpriv
// as nobody, each program of `argv` replaced by its copy, when this test runs as root;
// unchanged otherwise.
std::vector<std::string> unprivileged(const test_support::NobodysCopies& copies, std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  std::vector<std::string> command = test_support::AS_NOBODY;
  for (const std::string& arg : argv) command.push_back(copies[arg]);
  return command;
}

// Runs the built suite (through whatever starts it) with a private TMPDIR, and checks
// afterwards that nothing is left in it.
class HostileTest : public ::testing::Test {
 protected:
  // Runs `argv` (argv[0] searched in PATH when it holds no slash) with this process's
  // environment less the temporary-directory variables (run_child leaves out the suite's and
  // the fake vrin's), then vrin found through the fake one, the private TMPDIR, and `env`
  // ("NAME=value", each replacing a variable of the same name).
  ChildRun run_suite(std::vector<std::string> argv, const std::vector<std::string>& env = {}) const {
    EnvChanges changes = {{"TMP", std::nullopt},
                          {"TEMP", std::nullopt},
                          {"TEMPDIR", std::nullopt},
                          {"VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string()},
                          {"FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string()},
                          {"TMPDIR", tmp().string()}};
    for (const std::string& entry : env) changes.push_back(test_support::env_change(entry));
    const std::string program = argv.front();
    argv.erase(argv.begin());
    // The test's own bound: a suite that stalls fails the test instead of hanging it.
    return test_support::run_child(
        {.program = program, .args = std::move(argv), .env = changes, .time_limit = std::chrono::seconds(120)});
  }

  // Thread ids, source positions, durations, sandbox names and the test's own directories
  // made fixed.
  std::string normalise(const std::string& text) const {
    return test_support::normalise(text, {.position = test_support::Position::place,
                                          .sandbox_names = true,
                                          .texts = {{tmp().string(), "$TMPDIR"}, {scratch().string(), "$SCRATCH"}}});
  }

  const fs::path& tmp() const { return tmp_.path(); }
  const fs::path& scratch() const { return scratch_.path(); }

  void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp())) << "the suite left entries in its TMPDIR"; }

 private:
  test_support::TempDir tmp_{"vcl-hostile-tmp"};
  test_support::TempDir scratch_{"vcl-hostile"};
};

// A file-size limit set before the suite starts: a write past it returns EFBIG. A spool
// whose file stops taking bytes keeps them in memory, so the report is whole; a fixture
// write that is refused fails its case naming the file.
TEST_F(HostileTest, WritesPastAFileSizeLimitFailOnlyTheirCase) {
  struct Row {
    const char* name;
    const char* limit;  // bytes
    std::string case_name;
    std::string fault;  // of the fake vrin, on `on`
    std::string on;
    std::string message;
  };
  const Row rows[] = {
      {.name = "a failure quoting 5 MiB under a limit of 2 MiB",
       .limit = "2097152",
       .case_name = "version_remind_non_semver_exits_1",
       .fault = "write 0 5242880 2",
       .on = "version-remind not-a-version",
       .message = "assertion `left == right` failed: non-semver arg must exit 1; stderr=" + std::string(5242880, 'e') +
                  "\n  left: 2\n right: 1"},
      {.name = "a fixture larger than the limit",
       .limit = "256",
       .case_name = "no_perch_skips_emission",
       .fault = "",
       .on = "",
       .message = unwrap_failure("$TMPDIR/.tmpXXXXXX/CHANGELOG.md",
                                 "Os { code: 27, kind: FileTooLarge, message: \"File too large\" }")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildRun run = run_suite({FILE_SIZE_LIMITED_EXE, row.limit, VCL_SUITE_EXE, "--exact", row.case_name},
                                   {"FAKE_VRIN_FAULT=" + row.fault, "FAKE_VRIN_ON=" + row.on});
    EXPECT_EQ(run.code, 101) << "-1: ended by a signal (SIGXFSZ)";
    const std::string report = normalise(run.out);
    const std::string expected = one_failed(row.case_name, row.message);
    // Compared whole, but not printed whole when they differ.
    EXPECT_TRUE(report == expected) << report.size() << " bytes, expected " << expected.size() << "; begins:\n"
                                    << report.substr(0, 600);
    EXPECT_EQ(run.err, test_support::KEEP_SANDBOX_NOTE);
    EXPECT_TRUE(fs::is_empty(tmp())) << "the sandbox outlived its case";
  }
}

// A parent may leave SIGCHLD ignored across exec; then the system reaps each child as it ends,
// and the suite could not tell how vrin ended. It takes the default action back, for itself
// and so for vrin.
TEST_F(HostileTest, AnIgnoredChildSignalIsNotTheSuitesToKeep) {
  const ChildRun run = run_suite({CHILD_EXITS_IGNORED_EXE, VCL_SUITE_EXE, "--test-threads", "4"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("test result: ok. 13 passed; 0 failed"), std::string::npos) << run.out;
}

// Every shape of an unusable temporary directory fails the case at the creation of its
// sandbox, with the error of the mkdir, which names the path tried.
TEST_F(HostileTest, AnUnusableTemporaryDirectoryNamesThePathTried) {
  // Reached by nobody too, for the read-only row.
  fs::permissions(scratch(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(scratch() / "read-only");
  fs::permissions(scratch() / "read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
  ASSERT_TRUE(test_support::write_file(scratch() / "file", "a file\n"));
  const fs::path removed = scratch() / "removed";
  const std::string case_name = "no_perch_skips_emission";
  const std::vector<std::string> suite = {VCL_SUITE_EXE, "--exact", case_name};
  const test_support::NobodysCopies copies({VCL_SUITE_EXE});
  // The suite started in `removed` after it is gone.
  std::vector<std::string> in_removed = {"/bin/sh", "-c", "cd \"$0\" && rmdir \"$0\" && exec \"$@\"",
                                         removed.string()};
  in_removed.insert(in_removed.end(), suite.begin(), suite.end());
  const std::string not_found = "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
  struct Row {
    const char* name;
    std::vector<std::string> command;
    std::string tmpdir;
    std::string message;
  };
  const Row rows[] = {
      {.name = "missing",
       .command = suite,
       .tmpdir = (scratch() / "missing").string(),
       .message = unwrap_failure("$SCRATCH/missing/.tmpXXXXXX", not_found)},
      {.name = "a regular file",
       .command = suite,
       .tmpdir = (scratch() / "file").string(),
       .message = unwrap_failure("$SCRATCH/file/.tmpXXXXXX",
                                 "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }")},
      {.name = "relative, the working directory removed",
       .command = in_removed,
       .tmpdir = "relative",
       .message = unwrap_failure("relative/.tmpXXXXXX", not_found)},
      {.name = "read-only, for an unprivileged user",
       .command = unprivileged(copies, suite),
       .tmpdir = (scratch() / "read-only").string(),
       .message = unwrap_failure("$SCRATCH/read-only/.tmpXXXXXX",
                                 "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.command.front() == test_support::AS_NOBODY.front() && !copies.unreachable().empty()) continue;
    fs::create_directory(removed);
    const ChildRun run = run_suite(row.command, {"TMPDIR=" + row.tmpdir});
    EXPECT_EQ(run.code, 101);
    EXPECT_EQ(normalise(run.out), one_failed(case_name, row.message));
    EXPECT_EQ(run.err, test_support::KEEP_SANDBOX_NOTE);
  }
  EXPECT_TRUE(fs::is_empty(scratch() / "read-only"));
  if (!copies.unreachable().empty()) GTEST_SKIP() << "the read-only row: nobody cannot reach " << copies.unreachable();
}

// An empty TMPDIR is read as an unset one: the next variable counts, and without any, /tmp.
TEST_F(HostileTest, AnEmptyTemporaryDirectoryVariableCountsAsUnset) {
  const std::vector<std::string> all_empty = {"TMPDIR=", "TMP=", "TEMP=", "TEMPDIR="};
  {
    SCOPED_TRACE("TMPDIR empty, TMP missing");
    const ChildRun run = run_suite({VCL_SUITE_EXE, "--exact", "no_perch_skips_emission"},
                                   {"TMPDIR=", "TMP=" + (scratch() / "missing").string()});
    EXPECT_EQ(normalise(run.out),
              one_failed("no_perch_skips_emission",
                         unwrap_failure("$SCRATCH/missing/.tmpXXXXXX",
                                        "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }")));
  }
  {
    SCOPED_TRACE("TMPDIR empty, TMP the private directory: every case passes");
    const ChildRun run = run_suite({VCL_SUITE_EXE}, {"TMPDIR=", "TMP=" + tmp().string()});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(normalise(run.out).find("\ntest result: ok. 13 passed; 0 failed;"), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("all four empty: every case passes");
    const ChildRun run = run_suite({VCL_SUITE_EXE}, all_empty);
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(normalise(run.out).find("\ntest result: ok. 13 passed; 0 failed;"), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("all four empty: the sandbox is made in /tmp");
    // A fixture the file-size limit refuses names the sandbox's path.
    const ChildRun run =
        run_suite({FILE_SIZE_LIMITED_EXE, "256", VCL_SUITE_EXE, "--exact", "no_perch_skips_emission"}, all_empty);
    EXPECT_EQ(normalise(run.out),
              one_failed("no_perch_skips_emission",
                         unwrap_failure("/tmp/.tmpXXXXXX/CHANGELOG.md",
                                        "Os { code: 27, kind: FileTooLarge, message: \"File too large\" }")));
    std::smatch root;
    ASSERT_TRUE(std::regex_search(run.out, root, std::regex("/tmp/\\.tmp[A-Za-z0-9]{6}")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.str()))) << root.str();
  }
}

// A vrin that leaves directories of every mode its owner may set, with content, and links
// out of its sandbox: run by an unprivileged user, for whom modes bind, the case passes as
// it would otherwise, the sandbox goes with all it holds, and nothing the links lead to is
// touched.
TEST_F(HostileTest, WhatVrinMadeUnreadableGoesWithItsSandbox) {
  const fs::path outside = scratch() / "outside";
  fs::create_directory(outside);
  fs::permissions(outside, fs::perms::owner_all);
  ASSERT_TRUE(test_support::write_file(outside / "keep", "outside the sandbox\n"));
  fs::permissions(scratch(), fs::perms::owner_all | fs::perms::others_exec);
  if (::geteuid() == 0) {
    // nobody owns what it would reach through the links, so following one would reach far.
    for (const fs::path& path : {tmp(), outside, outside / "keep"}) ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0);
  }
  const std::string case_name = "version_remind_rollback_round_trip";
  const std::string runner = VCL_SOURCE_DIR "/tests/limits/helpers/sealing_runner.sh";
  const test_support::NobodysCopies copies({VCL_SUITE_EXE, VCL_VRIN_EXE, runner});
  if (!copies.unreachable().empty()) GTEST_SKIP() << "nobody cannot reach " << copies.unreachable();
  const ChildRun run = run_suite(unprivileged(copies, {VCL_SUITE_EXE, "--exact", case_name}),
                                 {"VCL_BIN_EXE_vrin=" + copies[VCL_VRIN_EXE], "VCL_RUNNER=" + copies[runner],
                                  "HOSTILE_OUTSIDE=" + outside.string()});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(normalise(run.out), one_passed(case_name));
  EXPECT_TRUE(fs::is_empty(tmp())) << "the sandbox outlived its case";
  EXPECT_EQ(test_support::read_file(outside / "keep"), "outside the sandbox\n");
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms::owner_all) << "the directory a link leads to keeps its mode";
}

}  // namespace

// ---- Removal that cannot leave the sandbox, with few descriptors and small stacks -------

namespace {

// `argv` run by /bin/sh after `ulimit OPTION VALUE`, as a user would start it from a shell:
// with the standard descriptors only (below 10, which is where a low limit binds), whatever
// this process was given by what started it.
std::vector<std::string> under_ulimit(const std::string& option, const std::string& value,
                                      std::vector<std::string> argv) {
  std::vector<std::string> command = {
      "/bin/sh", "-c",
      "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit " + option + " " + value + " && exec \"$0\" \"$@\""};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// The one entry of `dir` that is a sandbox (its lock file aside); empty when there is none
// or more than one.
fs::path only_sandbox(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".lock") found.push_back(entry.path());
  }
  return found.size() == 1 ? found.front() : fs::path();
}

// The paths beneath `top`, relative to it and sorted, joined by spaces.
std::string remains(const fs::path& top) {
  std::vector<std::string> paths;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    paths.push_back(fs::relative(entry.path(), top).string());
  }
  std::sort(paths.begin(), paths.end());
  std::string joined;
  for (const std::string& path : paths) joined += (joined.empty() ? "" : " ") + path;
  return joined;
}

// Clears the immutable flag of `path`, when it has one.
void make_mutable(const fs::path& path) {
  const io::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  int flags = 0;
  if (!file || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_IMMUTABLE_FL) == 0) return;
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags);
}

// Whether a file in `dir` can be made immutable (the file system has the flag, the process
// the right to set it).
bool can_make_immutable(const fs::path& dir) {
  const fs::path probe = dir / "immutable-probe";
  bool made = false;
  {
    const io::UniqueFd file(::open(probe.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    int flags = 0;
    if (file && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      int immutable = flags | FS_IMMUTABLE_FL;
      made = ::ioctl(file.get(), FS_IOC_SETFLAGS, &immutable) == 0;
      if (made) ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags);
    }
  }
  fs::remove(probe);
  return made;
}

bool can_unshare_mounts() { return ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0; }

}  // namespace

// With five to eight descriptors in all, a run fails its cases for want of descriptors to
// start vrin with, and still removes every sandbox whole. A sanitizer's runtime needs a pipe
// of its own for some of its checks (UndefinedBehaviorSanitizer's of a virtual call): with
// the lock file of the live sandbox open, it has one only from seven on.
TEST_F(HostileTest, FullRunsWithFewDescriptorsLeaveNoSandbox) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  for (const char* limit : {"7", "8"}) {
#else
  for (const char* limit : {"5", "6", "7", "8"}) {
#endif
    SCOPED_TRACE(std::string("ulimit -n ") + limit);
#ifdef VCL_BACKEND_POSIX
    // POSIX lists a directory through a descriptor of its own: five or six are too few.
    if (std::string_view(limit) == "5" || std::string_view(limit) == "6") continue;
#endif
    const ChildRun run = run_suite(under_ulimit("-n", limit, {VCL_SUITE_EXE}));
    EXPECT_TRUE(run.code == 0 || run.code == 101) << run.code << "\n" << run.err;
    EXPECT_NE(normalise(run.out).find("\ntest result: "), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(tmp())) << "sandboxes left: " << test_support::listing(tmp());
  }
}

// A vrin that leaves a tree a hundred thousand levels deep, far deeper than any path may be
// long: the case passes and its sandbox goes whole, with few descriptors or many (with one
// per level, the removal would run out of them or, recursing, of stack).
TEST_F(HostileTest, ATreeDeeperThanAnyPathGoesWithItsSandbox) {
  // In shared memory when there is some: what is measured is the walk, not the disk.
  std::error_code error;
  const bool shm = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
  const test_support::TempDir deep_tmp("vcl-hostile-deep", shm ? fs::path("/dev/shm") : fs::path());
  ASSERT_FALSE(deep_tmp.path().empty());
  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  const std::string case_name = "version_remind_non_semver_exits_1";
  for (const rlim_t limit : {rlim_t{1024}, rlim_t{20000}}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    if (descriptors.rlim_max != RLIM_INFINITY && descriptors.rlim_max < limit) {
      GTEST_SKIP() << "the hard limit on descriptors is " << descriptors.rlim_max;
    }
    const ChildRun run = run_suite(under_ulimit("-n", std::to_string(limit), {VCL_SUITE_EXE, "--exact", case_name}),
                                   {"VCL_BIN_EXE_vrin=" VCL_VRIN_EXE, "VCL_RUNNER=" DEEP_TREE_RUNNER_EXE " 100000",
                                    "TMPDIR=" + deep_tmp.path().string()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(normalise(run.out), one_passed(case_name));
    EXPECT_TRUE(fs::is_empty(deep_tmp.path())) << "the sandbox outlived its case";
    (void)io::remove_tree(only_sandbox(deep_tmp.path()).string());
  }
}

// What a vrin running as root leaves that cannot go, each in a mount namespace of the
// suite's own (unshare -m), where the mounts end with the suite: a directory from outside
// bound into the sandbox, a tmpfs, an immutable file (where the file system has the flag),
// the temporary directory made read-only. The case is judged as ever; the outside directory keeps all it holds; of the
// sandbox, only what cannot go stays. When the run ends by a signal meanwhile, the
// clean-up names the sandbox and the first thing that stayed, in one line on standard
// error.
TEST_F(HostileTest, WhatCannotGoStaysAloneAndTheRestOfTheSandboxGoes) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "POSIX has no mount ids: a bind mount of the sandbox's own file system shows as a directory";
#endif
  if (!can_unshare_mounts()) GTEST_SKIP() << "needs root and mount namespaces (unshare -m)";
  const fs::path outside = scratch() / "outside";
  ASSERT_TRUE(test_support::write_file(outside / "inner" / "keep", "outside the sandbox\n"));
  ASSERT_TRUE(test_support::write_file(outside / "keep", "outside the sandbox\n"));
  const std::string case_name = "version_remind_non_semver_exits_1";
  const std::string warning = "warning: sandbox \\$TMPDIR/\\.tmpXXXXXX was not removed whole: ";
  struct Row {
    const char* leave;  // HOSTILE_LEAVE
    const char* stays;  // what stays of the sandbox; null: all of it
    std::string line;   // on standard error after a signal, as a regular expression
  };
  const Row rows[] = {
      {"bind", "mnt", warning + "`\\$TMPDIR/\\.tmpXXXXXX/mnt` is a mount point, left alone\n"},
      {"tmpfs", "tmp", warning + "`\\$TMPDIR/\\.tmpXXXXXX/tmp` is a mount point, left alone\n"},
      {"immutable", "stuck", warning + "`\\$TMPDIR/\\.tmpXXXXXX/stuck`: Operation not permitted \\(os error 1\\)\n"},
      // The first entry met, in the order the directory lists them.
      {"read-only", nullptr, warning + "`\\$TMPDIR/\\.tmpXXXXXX/[^/`]+`: Read-only file system \\(os error 30\\)\n"},
  };
  // The temporary directory a mount point of its own, which the read-only row remounts.
  const std::string own_tmpdir = "mount --bind \"$TMPDIR\" \"$TMPDIR\" && exec \"$0\" \"$@\"";
  const bool immutable_works = can_make_immutable(tmp());
  for (const Row& row : rows) {
    if (std::string_view(row.leave) == "immutable" && !immutable_works) continue;
    for (const bool signalled : {false, true}) {
      SCOPED_TRACE(std::string(row.leave) + (signalled ? ", the run signalled" : ""));
      std::vector<std::string> env = {"VCL_BIN_EXE_vrin=" VCL_VRIN_EXE,
                                      "VCL_RUNNER=" VCL_SOURCE_DIR "/tests/limits/helpers/mounting_runner.sh",
                                      std::string("HOSTILE_LEAVE=") + row.leave, "HOSTILE_OUTSIDE=" + outside.string(),
                                      "HOSTILE_READ_ONLY=" + tmp().string()};
      if (signalled) env.push_back("HOSTILE_SIGNAL=TERM");
      const ChildRun run =
          run_suite({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c", own_tmpdir, VCL_SUITE_EXE,
                     "--exact", case_name},
                    env);
      if (signalled) {
        EXPECT_EQ(run.code, -1) << "ended by SIGTERM";
        EXPECT_TRUE(std::regex_match(normalise(run.err), std::regex(row.line))) << normalise(run.err);
      } else {
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(normalise(run.out), one_passed(case_name));
        // The same line, from the main thread with the case's result, naming the case.
        const std::string for_the_case = "warning: " + case_name + ": " + row.line.substr(std::string("warning: ").size());
        EXPECT_TRUE(std::regex_match(normalise(run.err), std::regex(for_the_case))) << normalise(run.err);
      }
      EXPECT_EQ(test_support::read_file(outside / "keep"), "outside the sandbox\n");
      EXPECT_EQ(test_support::read_file(outside / "inner" / "keep"), "outside the sandbox\n");
      const fs::path sandbox = only_sandbox(tmp());
      ASSERT_FALSE(sandbox.empty()) << test_support::listing(tmp());
      if (row.stays != nullptr) {
        EXPECT_EQ(remains(sandbox), row.stays);
      } else {
        EXPECT_EQ(test_support::read_file(sandbox / "kept" / "inner" / "file"), "left by vrin\n");
      }
      // Its lock file went, but where the file system was made read-only: the next run there
      // would sweep the sandbox.
      const fs::path lock = sandbox.string() + ".lock";
      EXPECT_EQ(fs::exists(lock), std::string_view(row.leave) == "read-only");
      // The mounts ended with the suite's namespace; the flag is this test's to clear.
      make_mutable(sandbox / "stuck");
      EXPECT_EQ(io::remove_tree(sandbox.string()), std::nullopt);
      fs::remove(lock);
    }
  }
}

// Under a stack size limit of 64 or 32 KiB (what a shell may be given), a full run passes:
// every thread of the suite has a stack of the size it chose; and vrin is given the limits
// the suite was given. Where no thread can start, no path can be sure of the main thread's
// stack: the run ends with status 101 and says why, not by a signal.
TEST_F(HostileTest, SmallStackLimitsAreTheSuitesToLiveWithAndVrinsToKeep) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's stand-in needs more than 32 KiB itself and dies of it, which fails its
  // cases; the suite must still end by itself, with its report whole.
  constexpr bool VRIN_FITS_32_KIB = false;
#else
  constexpr bool VRIN_FITS_32_KIB = true;
#endif
  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  for (const std::string limit : {"64", "32"}) {
    SCOPED_TRACE("ulimit -s " + limit);
    const bool vrin_fits = limit != "32" || VRIN_FITS_32_KIB;
    const fs::path limits = scratch() / "limits";
    const ChildRun run = run_suite(under_ulimit("-s", limit, {VCL_SUITE_EXE}),
                                   {"VCL_BIN_EXE_vrin=" VCL_VRIN_EXE,
                                    "VCL_RUNNER=" VCL_SOURCE_DIR "/tests/limits/helpers/limits_runner.sh",
                                    "HOSTILE_LIMITS=" + limits.string()});
    EXPECT_EQ(run.code, vrin_fits ? 0 : 101) << run.out << run.err;
    const std::string result = vrin_fits ? "\ntest result: ok. 13 passed; 0 failed;" : "\ntest result: FAILED. ";
    EXPECT_NE(normalise(run.out).find(result), std::string::npos) << run.out;
    // Failed cases get the note on keeping their sandboxes, and, where the failure does not
    // quote it, how vrin ended and what it wrote on standard error; nothing else is said.
    if (vrin_fits) {
      EXPECT_EQ(run.err, "");
    } else {
      ASSERT_TRUE(run.err.ends_with(test_support::KEEP_SANDBOX_NOTE)) << run.err;
      std::istringstream notices(run.err.substr(0, run.err.size() - std::strlen(test_support::KEEP_SANDBOX_NOTE)));
      for (std::string line; std::getline(notices, line);) {
        EXPECT_TRUE(line.starts_with("warning: ")) << line;
        EXPECT_TRUE(line.find(": vrin hook-idle exited with exit code ") != std::string::npos ||
                    line.find(": vrin hook-idle was killed by SIG") != std::string::npos ||
                    line.find(": vrin version-remind") != std::string::npos)
            << line;
      }
    }
    // One line per run of vrin: fourteen when every case runs all its scenarios.
    const std::string each = limit + " " + std::to_string(descriptors.rlim_cur) + "\n";
    const std::string recorded = test_support::read_file(limits).value_or("");
    std::string expected;
    for (int run_of_vrin = 0; run_of_vrin < 14; ++run_of_vrin) expected += each;
    if (vrin_fits) {
      EXPECT_EQ(recorded, expected) << "fourteen runs of vrin, each with the suite's limits";
    } else {
      EXPECT_FALSE(recorded.empty());
      EXPECT_TRUE(expected.starts_with(recorded)) << recorded;
    }
    fs::remove(limits);
  }
  const ChildRun run = run_suite(under_ulimit("-s", "32", {WITHOUT_THREADS_EXE, VCL_SUITE_EXE}));
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "error: the stack size limit (32 KiB) is too small for the suite's main thread, and no thread with a "
            "larger stack can start: Resource temporarily unavailable (os error 11)\n");
}
