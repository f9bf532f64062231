// The built suite in hostile surroundings: a file-size limit, a temporary directory that
// cannot be used or is set empty, and a vrin that leaves in its sandbox directories their
// owner may not enter and links that lead out of it. Each ends in an error that names what
// failed, or passes; none ends in a death, and nothing is left in the temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "suite/invocation.hpp"
#include "suite/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/one_case_report.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::one_failed;
using test_support::one_passed;

namespace fs = std::filesystem;

struct SuiteRun {
  int status = -1;  // exit status; -1 when the suite did not exit normally
  std::string out;
  std::string err;
};

constexpr uid_t NOBODY = 65534;

std::string unwrap_failure(const std::string& path, const std::string& os_error) {
  return "called `Result::unwrap()` on an `Err` value: PathError { path: \"" + path + "\", err: " + os_error + " }";
}

// The command that runs `argv` as an unprivileged user, where modes bind: through setpriv
// as nobody when this test runs as root, unchanged otherwise.
std::vector<std::string> unprivileged(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  std::vector<std::string> command = {"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Runs the built suite (through whatever starts it) with a private TMPDIR, and checks
// afterwards that nothing is left in it.
class HostileTest : public ::testing::Test {
 protected:
  // Runs `argv` (argv[0] searched in PATH when it holds no slash) with this process's
  // environment less the suite's own variables and the temporary-directory ones, then vrin
  // found through the fake one, the private TMPDIR, and `env` ("NAME=value", each
  // replacing an entry of the same name).
  SuiteRun run_suite(std::vector<std::string> argv, const std::vector<std::string>& env = {}) const {
    suite::SpawnRequest request;
    request.program = argv.front();
    request.argv = std::move(argv);
    for (const std::string& entry : suite::environment_snapshot()) {
      const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
      if (!name.starts_with("VCL_") && !name.starts_with("FAKE_VRIN_") && name != "TMPDIR" && name != "TMP" &&
          name != "TEMP" && name != "TEMPDIR") {
        request.envp.push_back(entry);
      }
    }
    for (const std::string& entry : {"VCL_BIN_EXE_vrin=" + test_support::FAKE_VRIN.string(),
                                     "FAKE_VRIN_REAL=" + test_support::BUNDLED_VRIN.string(),
                                     "TMPDIR=" + tmp().string()}) {
      put(request.envp, entry);
    }
    for (const std::string& entry : env) put(request.envp, entry);
    // The test's own bound: a suite that stalls fails the test instead of hanging it.
    request.name = "the suite";
    request.time_limit = std::chrono::seconds(120);
    suite::IoResult<suite::RawRun> result = suite::spawn_and_capture(request);
    if (!result.ok()) {
      ADD_FAILURE() << suite::debug_form(result.error());
      return {};
    }
    const suite::ExitStatus status = suite::ExitStatus::from_wait_status(result->wait_status);
    return {status.code().value_or(-1), std::move(result->out), std::move(result->err)};
  }

  // Thread ids, source positions, durations, sandbox names and the test's own directories
  // made fixed.
  std::string normalise(const std::string& text) const {
    static const std::regex thread("' \\([0-9]+\\) panicked at [^\n]*:[0-9]+:[0-9]+:");
    static const std::regex finished("finished in [0-9.]+s");
    static const std::regex sandbox("\\.tmp[A-Za-z0-9]{6}");
    std::string out = std::regex_replace(text, thread, "' (TID) panicked at PLACE:");
    out = std::regex_replace(out, finished, "finished in 0.00s");
    out = std::regex_replace(out, sandbox, ".tmpXXXXXX");
    for (const auto& [path, name] : {std::pair(tmp().string(), "$TMPDIR"), std::pair(scratch().string(), "$SCRATCH")}) {
      for (std::size_t at; (at = out.find(path)) != std::string::npos;) out.replace(at, path.size(), name);
    }
    return out;
  }

  const fs::path& tmp() const { return tmp_.path(); }
  const fs::path& scratch() const { return scratch_.path(); }

  void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp())) << "the suite left entries in its TMPDIR"; }

 private:
  static void put(std::vector<std::string>& envp, const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
    std::erase_if(envp, [&](const std::string& old) { return std::string_view(old).starts_with(name); });
    envp.push_back(entry);
  }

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
    const SuiteRun run = run_suite({FILE_SIZE_LIMITED_EXE, row.limit, VCL_SUITE_EXE, "--exact", row.case_name},
                                   {"FAKE_VRIN_FAULT=" + row.fault, "FAKE_VRIN_ON=" + row.on});
    EXPECT_EQ(run.status, 101) << "-1: ended by a signal (SIGXFSZ)";
    const std::string report = normalise(run.out);
    const std::string expected = one_failed(row.case_name, row.message);
    // Compared whole, but not printed whole when they differ.
    EXPECT_TRUE(report == expected) << report.size() << " bytes, expected " << expected.size() << "; begins:\n"
                                    << report.substr(0, 600);
    EXPECT_EQ(run.err, test_support::KEEP_SANDBOX_NOTE);
    EXPECT_TRUE(fs::is_empty(tmp())) << "the sandbox outlived its case";
  }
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
       .command = unprivileged(suite),
       .tmpdir = (scratch() / "read-only").string(),
       .message = unwrap_failure("$SCRATCH/read-only/.tmpXXXXXX",
                                 "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directory(removed);
    const SuiteRun run = run_suite(row.command, {"TMPDIR=" + row.tmpdir});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(normalise(run.out), one_failed(case_name, row.message));
    EXPECT_EQ(run.err, test_support::KEEP_SANDBOX_NOTE);
  }
  EXPECT_TRUE(fs::is_empty(scratch() / "read-only"));
}

// An empty TMPDIR is read as an unset one: the next variable counts, and without any, /tmp.
TEST_F(HostileTest, AnEmptyTemporaryDirectoryVariableCountsAsUnset) {
  const std::vector<std::string> all_empty = {"TMPDIR=", "TMP=", "TEMP=", "TEMPDIR="};
  {
    SCOPED_TRACE("TMPDIR empty, TMP missing");
    const SuiteRun run = run_suite({VCL_SUITE_EXE, "--exact", "no_perch_skips_emission"},
                                   {"TMPDIR=", "TMP=" + (scratch() / "missing").string()});
    EXPECT_EQ(normalise(run.out),
              one_failed("no_perch_skips_emission",
                         unwrap_failure("$SCRATCH/missing/.tmpXXXXXX",
                                        "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }")));
  }
  {
    SCOPED_TRACE("TMPDIR empty, TMP the private directory: every case passes");
    const SuiteRun run = run_suite({VCL_SUITE_EXE}, {"TMPDIR=", "TMP=" + tmp().string()});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(normalise(run.out).find("\ntest result: ok. 13 passed; 0 failed;"), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("all four empty: every case passes");
    const SuiteRun run = run_suite({VCL_SUITE_EXE}, all_empty);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(normalise(run.out).find("\ntest result: ok. 13 passed; 0 failed;"), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("all four empty: the sandbox is made in /tmp");
    // A fixture the file-size limit refuses names the sandbox's path.
    const SuiteRun run =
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
  const SuiteRun run = run_suite(unprivileged({VCL_SUITE_EXE, "--exact", case_name}),
                                 {"VCL_BIN_EXE_vrin=" VCL_VRIN_EXE,
                                  "VCL_RUNNER=" VCL_SOURCE_DIR "/tests/limits/helpers/sealing_runner.sh",
                                  "HOSTILE_OUTSIDE=" + outside.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(normalise(run.out), one_passed(case_name));
  EXPECT_TRUE(fs::is_empty(tmp())) << "the sandbox outlived its case";
  EXPECT_EQ(test_support::read_file(outside / "keep"), "outside the sandbox\n");
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms::owner_all) << "the directory a link leads to keeps its mode";
}

}  // namespace
