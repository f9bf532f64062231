// The fake vrin's left-overs: each way of leaving puts its processes in the group and
// session it names, holds the run's outputs or not, ignores the signals it should, and
// lives as long as it is told; and its record of a run holds all the run was given. The fake
// is started here as the leader of a group of its own with a private marker; every process
// that carries the marker is killed at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::ProcessStat;

// Polls `done` until it holds; false when it has not within a minute (a hang, not a time).
template <typename Condition>
bool eventually(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One fake vrin, started as the leader of a new process group with its outputs on a pipe
// of this test, and everything it left killed on destruction.
class FakeRun {
 public:
  FakeRun(const std::string& fault, const std::string& leave) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    output_ = pipe_ends[0];
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("FAKE_VRIN_")) env.emplace_back(*entry);
    }
    env.insert(env.end(), {mark_, "FAKE_VRIN_FAULT=" + fault, "FAKE_VRIN_LEAVE=" + leave,
                           "FAKE_VRIN_MARKS=" + marks_.path().string()});
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = VCL_FAKE_VRIN_EXE;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
  }
  FakeRun(const FakeRun&) = delete;
  FakeRun& operator=(const FakeRun&) = delete;
  ~FakeRun() {
    EXPECT_TRUE(test_support::kill_processes_with_marker(mark_));
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (output_ >= 0) ::close(output_);
  }

  // Waits until the fake has started its left-overs and marked itself ready.
  bool ready() const {
    return pid_ > 0 && eventually([&] { return fs::exists(marks_.path() / ("ready." + std::to_string(pid_))); });
  }
  pid_t pid() const { return pid_; }
  // The left-overs: every marked process but the fake.
  std::vector<pid_t> leftovers() const {
    std::vector<pid_t> found = test_support::processes_with_marker(mark_);
    std::erase(found, pid_);
    return found;
  }
  // Where this test's end of the outputs' pipe is, as /proc names the pipe.
  std::string pipe_name() const { return test_support::descriptor_target(::getpid(), output_); }

 private:
  std::string mark_ = test_support::new_run_mark();
  test_support::TempDir marks_{"vcl-fake-marks"};
  pid_t pid_ = 0;
  int output_ = -1;
};

enum class Place {
  run_group,        // the fake's group and session
  own_group,        // a group of its own in the fake's session
  own_session,      // a session (and group) of its own
  orphaned_session  // a session that another process, since gone, made for it
};

struct Row {
  const char* leave;
  std::size_t count;
  Place place;
  bool holds;
  bool stubborn;
};

TEST(FakeVrinTest, LeftOversTakeThePlaceTheirStyleNames) {
  const Row rows[] = {
      {"group hold", 1, Place::run_group, true, false},
      {"group quiet count 3 stubborn", 3, Place::run_group, false, true},
      {"new-group quiet", 1, Place::own_group, false, false},
      {"new-group hold stubborn", 1, Place::own_group, true, true},
      {"setsid hold count 2", 2, Place::own_session, true, false},
      {"double-fork quiet", 1, Place::orphaned_session, false, false},
      {"double-fork hold count 2 stubborn", 2, Place::orphaned_session, true, true},
      // Before the delay has passed, a left-over is still in the run's group.
      {"setsid hold after 600000", 1, Place::run_group, true, false},
      {"double-fork quiet after 600000", 1, Place::run_group, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.leave);
    const FakeRun fake("hang", row.leave);
    ASSERT_TRUE(fake.ready());
    const std::vector<pid_t> leftovers = fake.leftovers();
    EXPECT_EQ(leftovers.size(), row.count);
    for (const pid_t pid : leftovers) {
      const std::optional<ProcessStat> stat = test_support::process_stat(pid);
      ASSERT_TRUE(stat.has_value());
      const bool own_group = row.place == Place::own_group || row.place == Place::own_session;
      EXPECT_EQ(stat->group, own_group ? pid : row.place == Place::run_group ? fake.pid() : stat->session);
      const bool own_session = row.place == Place::own_session || row.place == Place::orphaned_session;
      EXPECT_EQ(stat->session != ::getsid(0), own_session);
      EXPECT_EQ(stat->session == pid, row.place == Place::own_session);
      EXPECT_EQ(stat->parent == fake.pid(), row.place != Place::orphaned_session);
      for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        EXPECT_EQ(test_support::descriptor_target(pid, fd), row.holds ? fake.pipe_name() : "/dev/null");
      }
      EXPECT_EQ(test_support::descriptor_target(pid, STDIN_FILENO), "/dev/null");
      for (const int sig : {SIGTERM, SIGHUP, SIGINT}) EXPECT_EQ(test_support::ignores_signal(pid, sig), row.stubborn);
    }
  }
}

TEST(FakeVrinTest, LeftOverDetachesOnceItsDelayHasPassed) {
  const FakeRun fake("hang", "new-group quiet after 50");
  ASSERT_TRUE(fake.ready());
  const std::vector<pid_t> leftovers = fake.leftovers();
  ASSERT_EQ(leftovers.size(), 1u);
  const pid_t pid = leftovers.front();
  EXPECT_TRUE(eventually([&] { return test_support::process_stat(pid).value_or(ProcessStat{}).group == pid; }));
}

// With no fault the fake becomes the bundled vrin once its left-overs are out: the run's
// verdict is vrin's own, and the left-overs end by themselves when their time is up.
TEST(FakeVrinTest, WithoutAFaultItBecomesTheBundledVrinAndItsLeftOversEndInTime) {
  const std::string mark = test_support::new_run_mark();
  const test_support::ChildRun real = test_support::run_child({.program = VCL_VRIN_EXE, .args = {"version-remind"}});
  const test_support::ChildRun fake =
      test_support::run_child({.program = VCL_FAKE_VRIN_EXE,
                               .args = {"version-remind"},
                               .env = {test_support::env_change(mark),
                                       {"FAKE_VRIN_FAULT", std::nullopt},
                                       {"FAKE_VRIN_LEAVE", "setsid quiet count 2"},
                                       {"FAKE_VRIN_LEAVE_SECONDS", "1"}}});
  ASSERT_TRUE(real.started);
  ASSERT_TRUE(fake.started);
  EXPECT_NE(real.code, 0);
  EXPECT_EQ(fake.code, real.code);
  EXPECT_EQ(fake.out, real.out);
  EXPECT_EQ(fake.err, real.err);
  EXPECT_TRUE(eventually([&] { return test_support::processes_with_marker(mark).empty(); }));
  EXPECT_TRUE(test_support::kill_processes_with_marker(mark));
}

// A record lists the arguments, the whole environment in its order, the working directory,
// the input and the home's tree, each item with the length of its bytes.
TEST(FakeVrinTest, RecordsAllARunWasGiven) {
  const test_support::TempDir dir("vcl-fake-record");
  ASSERT_FALSE(dir.path().empty());
  const fs::path home = dir.path() / "home";
  const fs::path records = dir.path() / "records";
  fs::create_directories(home / "d");
  fs::create_directory(records);
  ASSERT_TRUE(test_support::write_file(home / "f", "a\nb"));
  fs::create_symlink("../f", home / "d" / "l");
  fs::permissions(home, fs::perms::owner_all);
  fs::permissions(home / "d", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(home / "f", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const std::string fake = VCL_FAKE_VRIN_EXE;
  const std::string home_entry = "HOME=" + home.string();
  const std::string record_entry = "FAKE_VRIN_RECORD=" + records.string();
  const test_support::ChildRun run = test_support::run_child(
      {.program = "/bin/sh",
       .args = {"-c", "cd \"$1\" && shift && exec env -i \"$@\"", "sh", dir.path().string(), "A=1", "B=x\ny",
                home_entry, record_entry, "FAKE_VRIN_FAULT=exit 0", fake, "version-remind", ""},
       .input = "in\n"});
  EXPECT_EQ(run.code, 0) << run.err;
  const auto sized = [](const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes; };
  EXPECT_EQ(test_support::read_file(records / "run.1"),
            "arg " + sized(fake) + "\narg 14:version-remind\narg 0:\n"
            "env 3:A=1\nenv 5:B=x\ny\nenv " + sized(home_entry) + "\nenv " + sized(record_entry) +
                "\nenv 22:FAKE_VRIN_FAULT=exit 0\n"
                "cwd " + sized(dir.path().string()) + "\nstdin 3:in\n\n"
                "dir 0700 1:.\ndir 0750 1:d\nlink 3:d/l 4:../f\nfile 0640 1:f 3:a\nb\n");
  EXPECT_EQ(test_support::listing(records), "run.1");
}

}  // namespace
