// What only the Windows platform files of io/ and proc/ do, with real processes (the
// misbehaving vrin beside this executable), run under Wine by CI: the command line and its
// quoting, 32-bit exit codes, Ctrl-Break at the time limit, the Job Object's left-overs named,
// a bare program name, Windows's error codes, removal
// past read-only attributes, links and open handles, the lock files, the listing, the
// environment. What every platform shares is tested by io_tests and process_tests, built
// from the Linux build's test sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "io/directory_list.hpp"
#include "io/file.hpp"
#include "io/lock_file.hpp"
#include "io/os.hpp"
#include "io/remove_tree.hpp"
#include "io/temp_dir.hpp"
#include "io/windows.hpp"
#include "proc/os_error.hpp"
#include "proc/process.hpp"
#include "proc/teardown.hpp"
#include "proc/wait_status.hpp"

namespace fs = std::filesystem;

namespace {

std::string helper() { return (io::own_executable().parent_path() / "misbehaving_vrin.exe").string(); }

proc::SpawnRequest request(const std::string& mode, std::vector<std::string> args = {},
                           std::vector<std::string> env = {}) {
  proc::SpawnRequest r;
  r.program = helper();
  r.argv = {r.program};
  for (std::string& arg : args) r.argv.push_back(std::move(arg));
  r.envp = {"MISBEHAVE=" + mode, "SystemRoot=C:\\windows"};
  for (std::string& entry : env) r.envp.push_back(std::move(entry));
  r.name = "vrin";
  return r;
}

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(io::temp_directory()) / ("vcl-windows-test-" + name);
  (void)io::remove_tree(dir.string());
  fs::create_directories(dir);
  return dir;
}

TEST(WindowsSpawn, InputOutputArgumentsEnvironmentAndExitCodeComeThroughWhole) {
  proc::SpawnRequest r = request("echo", {"two words", "a \"quoted\" arg", "back\\slash\\", ""},
                                 {"VALUE=caf\xC3\xA9 \xE2\x82\xAC", "EXIT_CODE=7"});
  r.input = std::string("line one\nline two\n\0binary\r\n", 26);
  const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(r);
  ASSERT_TRUE(run.ok()) << proc::debug_form(run.error());
  EXPECT_EQ(run->out, *r.input);  // bytes as they are: no CR added, none taken away
  EXPECT_EQ(run->err, "two words\na \"quoted\" arg\nback\\slash\\\n\ncaf\xC3\xA9 \xE2\x82\xAC\n");
  const proc::ChildEnd end = proc::child_end(run->wait_status);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 7u);
}

TEST(WindowsSpawn, AnExitCodeAbove255IsKeptWhole) {
  const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(request("echo", {}, {"EXIT_CODE=3221225786"}));
  ASSERT_TRUE(run.ok()) << proc::debug_form(run.error());
  EXPECT_EQ(proc::child_end(run->wait_status).exit_code, 0xC000013Au);
}

// At the limit vrin's group gets Ctrl-Break, and what it writes during the grace is its
// output; it is ended when the grace is over, or at once with SIGKILL chosen. Without a console
// to share, or where the event cannot be sent (Wine 8 sends none), every choice is SIGKILL's:
// then vrin never hears of the limit. Whichever it is, it is the same for every run.
TEST(WindowsSpawn, AtItsLimitAChildGetsCtrlBreakAndTheGraceUnlessKillIsChosen) {
  struct Row {
    const char* mode;
    int signal;
    const char* out;  // when the event reached vrin
    int status;
  };
  const Row rows[] = {{"break-stay", SIGTERM, "break\nstill here\n", 1},  // 1: TerminateJobObject's code
                      {"break-exit", SIGINT, "break\n", 5},
                      {"break-stay", SIGKILL, "", 1}};
  std::optional<bool> reached;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.signal));
    proc::SpawnRequest r = request(row.mode);
    r.time_limit = std::chrono::seconds(1);
    r.timeout_signal = row.signal;
    proc::RawRun partial{-1, "", ""};
    const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(r, &partial);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(proc::debug_form(run.error()), "Custom { kind: TimedOut, error: \"vrin did not finish within 1 s\" }");
    if (row.signal != SIGKILL) {
      if (!reached) reached = !partial.out.empty();
      EXPECT_EQ(!partial.out.empty(), *reached);
    }
    const bool heard = row.signal != SIGKILL && *reached;
    EXPECT_EQ(partial.out, heard ? row.out : "");
    EXPECT_EQ(partial.wait_status, heard ? row.status : 1);
  }
  if (!*reached) std::printf("note: no console event reached the child here\n");
}

TEST(WindowsSpawn, AProcessLeftHoldingTheOutputsIsNamedAndEnded) {
  proc::SpawnRequest r = request("leave");
  r.leak = proc::LeakMode::fail;
  const proc::IoResult<proc::RawRun> run = proc::spawn_and_capture(r);
  ASSERT_FALSE(run.ok());
  const std::string text = proc::plain_form(run.error());
  EXPECT_NE(text.find("vrin exited, but processes it started still hold its outputs: pid "), std::string::npos) << text;
  EXPECT_NE(text.find("\"misbehaving_vrin.exe\" (standard output and standard error)"), std::string::npos) << text;
}

// A missing program is the system's own error; a name without a directory is searched as
// the system searches a command (first in the starter's own directory), ".exe" added.
TEST(WindowsSpawn, StartErrorsAreTheSystemsAndBareNamesAreSearchedAsCommandsAre) {
  proc::SpawnRequest missing = request("echo");
  missing.program = "C:\\no\\such\\vrin.exe";
  const proc::IoResult<proc::RawRun> failed = proc::spawn_and_capture(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, proc::ErrorKind::NotFound);
  EXPECT_NE(proc::debug_form(failed.error()).find("Os { code: "), std::string::npos);

  proc::SpawnRequest bare = request("echo", {}, {"EXIT_CODE=0"});
  bare.program = "misbehaving_vrin";
  bare.argv[0] = "vrin";  // what the program is told it is called, not what runs
  bare.input = "found\n";
  const proc::IoResult<proc::RawRun> found = proc::spawn_and_capture(bare);
  ASSERT_TRUE(found.ok()) << proc::debug_form(found.error());
  EXPECT_EQ(found->out, "found\n");
  EXPECT_EQ(proc::child_end(found->wait_status).exit_code, 0u);
}

TEST(WindowsErrors, OsErrorsCarryWindowsCodeKindAndText) {
  const proc::IoError error = proc::IoError::from_error_code(io::win_error(ERROR_FILE_NOT_FOUND), "C:\\x");
  EXPECT_EQ(error.kind, proc::ErrorKind::NotFound);
  const std::string form = proc::debug_form(error);
  EXPECT_EQ(form.rfind("PathError { path: \"C:\\\\x\", err: Os { code: 2, kind: NotFound, message: \"", 0), 0u) << form;
  EXPECT_EQ(proc::plain_form(error).find(io::win_message(ERROR_FILE_NOT_FOUND) + " (os error 2)"), 0u);
  // Errors of the C runtime and the standard library keep their kind.
  EXPECT_EQ(proc::IoError::from_error_code(std::make_error_code(std::errc::file_exists)).kind,
            proc::ErrorKind::AlreadyExists);
}

TEST(WindowsRemoveTree, ReadOnlyEntriesGoAndNoLinkIsFollowed) {
  const fs::path root = fresh_dir("remove");
  const fs::path outside = fresh_dir("outside");
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directories(root / "a" / "b");
  std::ofstream(root / "a" / "b" / "ro.txt") << "x";
  ::SetFileAttributesW((root / "a" / "b" / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ::SetFileAttributesW((root / "a").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  const bool linked = ::CreateSymbolicLinkW((root / "link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;

  EXPECT_FALSE(io::remove_tree(root.string()).has_value());
  EXPECT_FALSE(fs::exists(root));
  if (linked) {
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  }
  EXPECT_FALSE(io::remove_tree(outside.string()).has_value());
}

TEST(WindowsRemoveTree, AFileHeldOpenWithoutSharingIsNamedWithWhy) {
  const fs::path root = fresh_dir("held");
  const fs::path file = root / "held.txt";
  std::ofstream(file) << "x";
  io::UniqueHandle held(::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const std::optional<io::RemovalProblem> problem = io::remove_tree(root.string());
  ASSERT_TRUE(problem.has_value());
  const std::string line = proc::removal_text(*problem);
  EXPECT_NE(line.find("held.txt`: "), std::string::npos) << line;
  EXPECT_NE(line.find("(os error "), std::string::npos) << line;
  held.reset();
  EXPECT_FALSE(io::remove_tree(root.string()).has_value());
}

TEST(WindowsFiles, ExclusiveCreationAndAtomicReplace) {
  const fs::path root = fresh_dir("files");
  const fs::path target = root / "t.json";
  io::Result<io::UniqueFd> created = io::open_file(root / "new", io::Create::exclusive, 0644);
  ASSERT_TRUE(created.ok());
  ASSERT_FALSE(io::write_all(created->get(), "new\n"));
  ASSERT_FALSE(created->close());
  EXPECT_EQ(io::open_file(root / "new", io::Create::exclusive, 0644).error(), std::errc::file_exists);
  std::ofstream(target) << "old";
  EXPECT_FALSE(io::rename_over(root / "new", target));
  EXPECT_EQ(io::read_file(target).value(), "new\n");  // no CR: descriptors are binary
  EXPECT_FALSE(io::remove_tree(root.string()).has_value());
}

TEST(WindowsFiles, TheDirectoryLockIsExclusiveAcrossHandles) {
  const fs::path root = fresh_dir("lock");
  io::Result<io::UniqueFd> first = io::open_directory_lock(root);
  io::Result<io::UniqueFd> second = io::open_directory_lock(root);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_FALSE(io::try_lock(first->get()));
  EXPECT_EQ(io::try_lock(second->get()), std::errc::resource_unavailable_try_again);
  first->reset();
  EXPECT_FALSE(io::try_lock(second->get()));
  second->reset();
  EXPECT_FALSE(io::remove_tree(root.string()).has_value());
}

// A sandbox's lock file: made once, held while its descriptor lives, its record readable by
// another handle meanwhile, removable while held (the run drops it before its sandbox).
TEST(WindowsFiles, ALockFileIsHeldUntilClosedAndItsRecordReadableMeanwhile) {
  const fs::path root = fresh_dir("lock-file");
  const fs::path path = root / ".tmpAbCdEf.lock";
  io::Result<io::UniqueFd> held = io::make_lock_file(path, "record\npid 1\n");
  ASSERT_TRUE(held.ok()) << held.error().message();
  EXPECT_EQ(io::make_lock_file(path, "again").error(), std::errc::file_exists);
  EXPECT_EQ(io::take_lock_file(path).error(), std::errc::resource_unavailable_try_again);
  EXPECT_EQ(io::read_file_prefix(path, 100)->bytes, "record\npid 1\n");
  held->reset();
  io::Result<io::UniqueFd> taken = io::take_lock_file(path);
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  EXPECT_EQ(io::read_all(taken->get()).value(), "record\npid 1\n");
  io::remove_file(path);
  taken->reset();
  EXPECT_FALSE(io::exists(path));
  EXPECT_FALSE(io::remove_tree(root.string()).has_value());
}

TEST(WindowsFiles, ADirectoryIsListedInByteOrderWithTypesSizesAndIdentities) {
  const fs::path root = fresh_dir("listing");
  std::ofstream(root / "b.txt") << "four";
  fs::create_directory(root / "a");
  std::ofstream(root / io::widen("caf\xC3\xA9")) << "";
  const std::optional<std::vector<io::DirectoryEntry>> listed = io::list_directory(root.string());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "a");
  EXPECT_EQ((*listed)[0].type, io::EntryType::directory);
  EXPECT_EQ((*listed)[1].name, "b.txt");
  EXPECT_EQ((*listed)[1].type, io::EntryType::file);
  EXPECT_EQ((*listed)[1].size, 4);
  EXPECT_NE((*listed)[1].inode, (*listed)[0].inode);
  EXPECT_EQ((*listed)[2].name, "caf\xC3\xA9");
  EXPECT_FALSE(io::list_directory((root / "missing").string()).has_value());
  EXPECT_FALSE(io::remove_tree(root.string()).has_value());
}

TEST(WindowsOs, TheEnvironmentSeenIsTheOneSet) {
  ASSERT_FALSE(io::set_env("VCL_WINDOWS_TEST", "x y"));
  const std::vector<std::string> env = io::environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "VCL_WINDOWS_TEST=x y"), env.end());
  ASSERT_FALSE(io::unset_env("VCL_WINDOWS_TEST"));
  const std::vector<std::string> after = io::environment();
  EXPECT_EQ(std::find(after.begin(), after.end(), "VCL_WINDOWS_TEST=x y"), after.end());
  EXPECT_EQ(io::EXECUTABLE_SUFFIX, ".exe");
  EXPECT_TRUE(io::random_u64().has_value());
}

// A variable's value is read as the system holds it, UTF-16, whatever the code page, and an
// empty one is told from none; a path from UTF-8 text names that file, and reads back.
TEST(WindowsOs, VariablesAndPathsAreReadAsUtf16) {
  const std::string value = "C:\\\xD0\xB4\xD0\xBE\xD0\xBC\\caf\xC3\xA9 \xE2\x82\xAC";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VCL_WINDOWS_TEST", io::widen(value).c_str()));
  EXPECT_EQ(io::env_value("VCL_WINDOWS_TEST"), value);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VCL_WINDOWS_TEST", L""));
  EXPECT_EQ(io::env_value("VCL_WINDOWS_TEST"), "");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VCL_WINDOWS_TEST", nullptr));
  EXPECT_EQ(io::env_value("VCL_WINDOWS_TEST"), std::nullopt);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VCL_WINDOWS_TEST", std::wstring(5000, L'x').c_str()));
  EXPECT_EQ(io::env_value("VCL_WINDOWS_TEST"), std::string(5000, 'x'));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VCL_WINDOWS_TEST", nullptr));
  // Set from UTF-8 as well: the system's copy, the C runtime's and what children inherit.
  ASSERT_FALSE(io::set_env("VCL_WINDOWS_TEST", value));
  EXPECT_EQ(io::env_value("VCL_WINDOWS_TEST"), value);
  ASSERT_NE(::_wgetenv(L"VCL_WINDOWS_TEST"), nullptr);
  EXPECT_EQ(std::wstring(::_wgetenv(L"VCL_WINDOWS_TEST")), io::widen(value));
  const std::vector<std::string> env = io::environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "VCL_WINDOWS_TEST=" + value), env.end());
  ASSERT_FALSE(io::unset_env("VCL_WINDOWS_TEST"));
  EXPECT_EQ(io::env_value("VCL_WINDOWS_TEST"), std::nullopt);

  const fs::path dir = fresh_dir("utf8");
  const std::string name = "\xD0\xB4\xD0\xBE\xD0\xBC-caf\xC3\xA9";
  const fs::path file = dir / io::utf8_path(name);
  EXPECT_EQ(file.filename().native(), L"\u0434\u043E\u043C-caf\u00E9");
  EXPECT_EQ(io::path_text(file), io::path_text(dir) + "\\" + name);
  std::ofstream(file) << "x";
  const std::optional<std::vector<io::DirectoryEntry>> listed = io::list_directory(dir.string());
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ((*listed)[0].name, name);
  EXPECT_FALSE(io::remove_tree(dir.string()).has_value());
}

// The files the suite makes to write (a log file) are its own open files while it holds them,
// as the descriptors Linux lists: the working directory's watch does not name them.
TEST(WindowsOs, TheFilesItWritesAreItsOwnWhileOpen) {
  const fs::path dir = fresh_dir("own");
  io::Result<io::UniqueFd> log = io::open_file(dir / "run.log", io::Create::truncate, 0666);
  ASSERT_TRUE(log.ok());
  const auto identity = [&] {
    const std::optional<std::vector<io::DirectoryEntry>> listed = io::list_directory(dir.string());
    return std::pair(listed->at(0).device, listed->at(0).inode);
  }();
  const auto own = [&] {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> files = io::open_files();
    return std::find(files.begin(), files.end(), identity) != files.end();
  };
  EXPECT_TRUE(own());
  ASSERT_FALSE(log->close());
  EXPECT_FALSE(own());
  EXPECT_FALSE(io::remove_tree(dir.string()).has_value());
}

}  // namespace
