/*
 * Checks the surroundings a case runs in: the lock around the environment, the guard that changes
 * variables and puts them back, the temporary sandbox, and the files written into it. A case takes
 * the lock, creates a sandbox, then points the environment at it, and leaving the scope undoes
 * this in reverse, also when a check fails. Environment and lock are shared by the whole process,
 * so these tests first give the variables known values. The file tests each get a new sandbox and
 * compare what was written byte for byte.
 */
#include "suite/fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "io/file.hpp"
#include "suite/check.hpp"
#include "suite/env_lock.hpp"
#include "tests/support/env.hpp"
#include "tests/support/failure.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::failure_of;
using test_support::ScopedEnv;

// Keeps an unset variable (nullopt) apart from one that is set, and copies the value, so later
// changes to the environment do not alter the result.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// An unreadable file fails the test here and yields an empty string, so the caller's comparison
// can still run.
std::string file_bytes(const fs::path& path) {
  io::Result<std::string> read = io::read_file(path);
  EXPECT_TRUE(read.ok()) << path;
  return read.ok() ? read.value() : std::string();
}

TEST(CaseFrameTest, FailedCaseRestoresEnvironmentRemovesSandboxAndReleasesTheLock) {
  const ScopedEnv home("ZOR_HOME", std::nullopt);
  // The bytes ff fe are not valid UTF-8; the value must come back unchanged, so saving it may not
  // go through a text conversion.
  const ScopedEnv plugin("REZAZU_PLUGIN_ROOT", "/old/\xff\xfe root");
  const ScopedEnv version("ZOR_OVERRIDE_PKG_VERSION", "9.9.9");
  fs::path root;
  // Starts as a text, not as nullopt, so that finding nullopt afterwards proves the lambda ran as
  // far as reading the variable and found it removed.
  std::optional<std::string> seen_version = "unset";
  const test_support::Failure failure = failure_of([&] {
    // The order of these three declarations matters. Destruction runs backwards: the guard
    // restores the environment while the directory still exists, then the sandbox goes, and the
    // lock is released last, so no other holder sees a half-restored environment.
    const suite::EnvLock::Token lock = suite::ENV_LOCK.take();
    const suite::Sandbox sandbox = suite::unwrap(suite::Sandbox::create());
    const suite::EnvGuard guard(sandbox.root(), sandbox.root(), std::nullopt);
    // Copied out because the sandbox object is gone when its path is checked.
    root = sandbox.root();
    EXPECT_EQ(env("ZOR_HOME"), root.string());
    EXPECT_EQ(env("REZAZU_PLUGIN_ROOT"), root.string());
    seen_version = env("ZOR_OVERRIDE_PKG_VERSION");
    // Puts files in the sandbox, so its removal has to deal with a directory that is not empty.
    suite::write_perch(root, "test-vrin");
    suite::assert_eq(std::string("1.10.9"), std::string("1.10.10"));
  });
  ASSERT_TRUE(failure.failed);
  EXPECT_EQ(seen_version, std::nullopt);
  // Without this, an empty path would pass the next check, as it does not exist either.
  ASSERT_FALSE(root.empty());
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(env("ZOR_HOME"), std::nullopt);
  EXPECT_EQ(env("REZAZU_PLUGIN_ROOT"), "/old/\xff\xfe root");
  EXPECT_EQ(env("ZOR_OVERRIDE_PKG_VERSION"), "9.9.9");
  // The mark of a holder that failed stays after the release, yet it must not keep the next taker
  // out.
  EXPECT_TRUE(suite::ENV_LOCK.failed_holder_mark());
  // The lock is free again: a second take does not block.
  const suite::EnvLock::Token again = suite::ENV_LOCK.take();
}

// A thread's takes of the lock tell its record how long it waited: nothing for a free lock
// (so one worker's times are as without the record), the time until the holder let go for
// a held one, once the wait is over; meanwhile the record says that it waits.
TEST(CaseFrameTest, TheLockRecordsTheWaitsOfItsTakers) {
  using namespace std::chrono_literals;
  suite::LockWaits waits;
  int waits_over = 0;
  waits.on_wait_over = [&] { ++waits_over; };
  // The record is set for this thread only, so the holder thread's take below does not count. The
  // previous record is kept to be put back at the end.
  suite::LockWaits* const before = suite::record_lock_waits(&waits);
  { const suite::EnvLock::Token free = suite::ENV_LOCK.take(); }
  // Read after the token has gone: `held` remains true once a take has succeeded.
  EXPECT_TRUE(waits.state().held);
  EXPECT_EQ(waits.state().waited, suite::LockWaits::Clock::duration::zero());
  EXPECT_EQ(waits_over, 0);

  // `taken` makes sure the holder has the lock before this thread asks for it, and `release` tells
  // it when to let go. Without the first, this thread could find the lock free and never wait.
  std::promise<void> taken;
  std::promise<void> release;
  std::thread holder([&] {
    const suite::EnvLock::Token token = suite::ENV_LOCK.take();
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  // A third thread is needed because this one is blocked in `take` and cannot release the holder
  // itself.
  std::thread releaser([&] {
    // Once this thread is waiting, as the record says.
    while (!waits.state().waiting_since) std::this_thread::sleep_for(1ms);
    // The pause starts only after the wait has been seen to begin, so the recorded wait cannot be
    // shorter than 100 ms. It may be longer on a busy machine, so only the lower bound is checked.
    std::this_thread::sleep_for(100ms);
    release.set_value();
  });
  { const suite::EnvLock::Token held = suite::ENV_LOCK.take(); }
  holder.join();
  releaser.join();
  // Put back before `waits` goes out of scope, since the thread would otherwise keep a pointer to
  // a dead object.
  suite::record_lock_waits(before);
  const suite::LockWaits::State state = waits.state();
  EXPECT_GE(state.waited, 100ms);
  EXPECT_FALSE(state.waiting_since);
  EXPECT_EQ(waits_over, 1);
  // No longer recorded: a take on this thread leaves the record as it is.
  { const suite::EnvLock::Token unrecorded = suite::ENV_LOCK.take(); }
  EXPECT_EQ(waits.state().waited, state.waited);
}

// Here the guard is given a version, where the failing case above passes none and has the variable
// removed. Variables that were unset before must be unset again afterwards, not left with a value.
TEST(CaseFrameTest, GuardSetsTheVersionAndRestoresOnReturn) {
  const ScopedEnv home("ZOR_HOME", "");
  const ScopedEnv plugin("REZAZU_PLUGIN_ROOT", std::nullopt);
  const ScopedEnv version("ZOR_OVERRIDE_PKG_VERSION", std::nullopt);
  {
    const suite::EnvGuard guard("/home/p", "/plugin/p", "1.10.10");
    EXPECT_EQ(env("ZOR_HOME"), "/home/p");
    EXPECT_EQ(env("REZAZU_PLUGIN_ROOT"), "/plugin/p");
    EXPECT_EQ(env("ZOR_OVERRIDE_PKG_VERSION"), "1.10.10");
  }
  EXPECT_EQ(env("ZOR_HOME"), "");
  EXPECT_EQ(env("REZAZU_PLUGIN_ROOT"), std::nullopt);
  EXPECT_EQ(env("ZOR_OVERRIDE_PKG_VERSION"), std::nullopt);
}

TEST(SandboxTest, FreshDirectoriesInTheTemporaryDirectoryRemovedWithTheirContents) {
  fs::path first_root;
  {
    const suite::Sandbox first = suite::unwrap(suite::Sandbox::create());
    const suite::Sandbox second = suite::unwrap(suite::Sandbox::create());
    first_root = first.root();
    EXPECT_NE(first.root(), second.root());
    for (const fs::path& root : {first.root(), second.root()}) {
      EXPECT_TRUE(root.is_absolute());
      EXPECT_EQ(root.parent_path(), fs::absolute(fs::temp_directory_path()));
      // Six letters or digits after `.tmp`; the match covers the whole name, so nothing may follow
      // them.
      EXPECT_TRUE(std::regex_match(root.filename().string(), std::regex("\\.tmp[A-Za-z0-9]{6}")))
          << root.filename();
      EXPECT_TRUE(fs::is_directory(root));
    }
    // Nested directories with a file inside, so removal has to be recursive.
    fs::create_directories(first_root / "vrinery" / "x");
    suite::unwrap(suite::write_file(first_root / "vrinery" / "x" / ".more-done", "left by vrin"));
  }
  EXPECT_FALSE(fs::exists(first_root));
}

// The name source is passed in, which makes collisions certain and lets the test count attempts.
// The first two draws hit the existing .tmpAAAAAA and the third gives .tmpBBBBBB, so 3 draws are
// made. The base is itself a sandbox, so whatever is left goes with it.
TEST(SandboxTest, CollisionsDrawAgainUpToTheAttemptLimit) {
  const suite::Sandbox scratch = suite::unwrap(suite::Sandbox::create());
  const fs::path base = scratch.root();
  fs::create_directory(base / ".tmpAAAAAA");

  int draws = 0;
  proc::IoResult<suite::Sandbox> second_try = suite::Sandbox::create_in(base, [&] {
    return ++draws <= 2 ? std::string(".tmpAAAAAA") : std::string(".tmpBBBBBB");
  });
  ASSERT_TRUE(second_try.ok());
  EXPECT_EQ(second_try.value().root(), base / ".tmpBBBBBB");
  EXPECT_EQ(draws, 3);

  draws = 0;
  // Every draw collides, so creation gives up after 65536 attempts. The error then names the base
  // directory, as no single tried name is to blame.
  proc::IoResult<suite::Sandbox> exhausted = suite::Sandbox::create_in(base, [&] {
    ++draws;
    return std::string(".tmpAAAAAA");
  });
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(draws, 65536);
  EXPECT_EQ(proc::debug_form(exhausted.error()),
            "PathError { path: \"" + base.string() +
                "\", err: Custom { kind: AlreadyExists, error: \"too many temporary files exist\" } }");
}

// Only a name that already exists is worth another draw. A missing base would fail for any name,
// so there is one draw, and the error names the full path that was tried.
TEST(SandboxTest, OtherCreationErrorsEndAtOnceNamingTheTriedPath) {
  int draws = 0;
  proc::IoResult<suite::Sandbox> failed = suite::Sandbox::create_in("/nonexistent-base", [&] {
    ++draws;
    return std::string(".tmpCCCCCC");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(proc::debug_form(failed.error()),
            "PathError { path: \"/nonexistent-base/.tmpCCCCCC\", err: Os { code: 2, kind: NotFound, message: \"No "
            "such file or directory\" } }");
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty sandbox,
// removed when the object is destroyed.
class FixtureFilesTest : public ::testing::Test {
 protected:
  suite::Sandbox sandbox_ = suite::unwrap(suite::Sandbox::create());
  const fs::path& root() const { return sandbox_.root(); }
};

// The title takes 13 bytes, the first entry 65, the next four 47 each and the last 46, as no blank
// line follows it: 13 + 65 + 188 + 46 = 312.
TEST_F(FixtureFilesTest, ChangelogIsTheExact312Bytes) {
  suite::write_changelog(root());
  const std::string bytes = file_bytes(root() / "CHANGELOG.md");
  EXPECT_EQ(bytes.size(), 312u);
  EXPECT_EQ(bytes,
            "# Changelog\n\n"
            "## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n\n"
            "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n\n"
            "## [1.10.8] - 2026-05-14\n\n- Entry for 1.10.8.\n\n"
            "## [1.10.7] - 2026-05-13\n\n- Entry for 1.10.7.\n\n"
            "## [1.10.6] - 2026-05-12\n\n- Entry for 1.10.6.\n\n"
            "## [1.10.5] - 2026-05-11\n\n- Entry for 1.10.5.\n");
  EXPECT_FALSE(fs::exists(root() / "vrinery"));
}

// The version goes between the quotes as it is, so 1."0 gives text that is not valid JSON. The
// frame takes 14 bytes, which makes 20, 21 and 18 with versions of 6, 7 and 4 characters.
TEST_F(FixtureFilesTest, SentinelIsWrittenUnescapedAndReadBackWhenUtf8) {
  EXPECT_EQ(suite::read_sentinel(root()), std::nullopt);
  struct Row {
    std::string_view version;
    std::string_view expected;
    std::size_t size;
  };
  constexpr Row rows[] = {
      {"1.10.9", "{\"version\":\"1.10.9\"}", 20},
      {"1.10.10", "{\"version\":\"1.10.10\"}", 21},
      {"1.\"0", "{\"version\":\"1.\"0\"}", 18},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    suite::write_sentinel(root(), row.version);
    EXPECT_EQ(file_bytes(root() / "last-seen-version.json"), row.expected);
    // Checks the table itself, keeping the literal and its stated size in step.
    EXPECT_EQ(row.expected.size(), row.size);
    EXPECT_EQ(suite::read_sentinel(root()), row.expected);
  }

  suite::write_raw_sentinel(root(), "not json at all");
  EXPECT_EQ(suite::read_sentinel(root()), "not json at all");
  // The byte ff can never occur in UTF-8. The reader answers nullopt, the same as for a missing
  // file, so callers cannot tell the two apart.
  suite::write_raw_sentinel(root(), "{\"version\":\"\xff\"}");
  EXPECT_EQ(suite::read_sentinel(root()), std::nullopt);
}

TEST_F(FixtureFilesTest, PerchesHoldReadyAndTheirExactRecord) {
  // The records carry the id of the running process, as both pid and parent, so the expected text
  // has to be built at run time.
  const std::string pid = std::to_string(::getpid());
  suite::write_perch(root(), "test-vrin");
  suite::write_perch(root(), "test-vrin");  // an existing perch is simply rewritten
  // One call writes two perches: the given id and the same id with `-psyche` added.
  suite::write_live_and_psyche_perches(root(), "test-live");
  struct Row {
    const char* id;
    std::string record;
  };
  const Row rows[] = {
      {"test-vrin", "{\"vrin_id\":\"test-vrin\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":" + pid +
                        ",\"parent_pid\":" + pid +
                        ",\"mode\":\"listen\",\"session_id\":\"test-session\",\"state\":\"listener\","
                        "\"project_history\":[]}"},
      {"test-live", "{\"vrin_id\":\"test-live\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":" + pid +
                        ",\"parent_pid\":" + pid +
                        ",\"mode\":\"live\",\"session_id\":\"test-session-live\",\"state\":\"live\","
                        "\"project_history\":[]}"},
      {"test-live-psyche", "{\"vrin_id\":\"test-live-psyche\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":" +
                               pid + ",\"parent_pid\":" + pid +
                               ",\"mode\":\"psyche\",\"session_id\":\"test-session-psyche\",\"state\":\"psyche\","
                               "\"project_history\":[]}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const fs::path dir = root() / "vrinery" / row.id;
    EXPECT_EQ(file_bytes(dir / "ready"), "");
    EXPECT_EQ(file_bytes(dir / "info.json"), row.record);
  }
}

// Unlike the sentinel's version, the id is escaped: quote, backslash and line end get a backslash
// form, while the two bytes of the accented letter stay as they are. The pid 4294967295 is the
// largest 32-bit unsigned value and must not turn negative.
TEST_F(FixtureFilesTest, RecordStringsAreJsonEscaped) {
  EXPECT_EQ(suite::perch_record("a\"b\\c\n\xc3\xa9", suite::PerchMode::listen, 4294967295UL),
            "{\"vrin_id\":\"a\\\"b\\\\c\\n\xc3\xa9\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":4294967295,"
            "\"parent_pid\":4294967295,\"mode\":\"listen\",\"session_id\":\"test-session\",\"state\":\"listener\","
            "\"project_history\":[]}");
}

TEST_F(FixtureFilesTest, WriteErrorsFailTheCaseWithTheErrorForm) {
  const fs::path missing = root() / "missing";
  const test_support::Failure failure = failure_of([&] { suite::write_changelog(missing); });
  ASSERT_TRUE(failure.failed);
  EXPECT_EQ(failure.message, "called `Result::unwrap()` on an `Err` value: PathError { path: \"" + missing.string() +
                                 "/CHANGELOG.md\", err: Os { code: 2, kind: NotFound, message: \"No such file or "
                                 "directory\" } }");
  // The position is that of the failing unwrap inside the fixture code, not that of the call in
  // this test.
  EXPECT_NE(failure.report.find("panicked at suite/fixture.cpp:"), std::string::npos) << failure.report;

  // A plain file now has the name of the directory that the perch needs, so creating it must fail.
  // Only the start of the message is compared, leaving the path and the system's error open.
  suite::unwrap(suite::write_file(root() / "vrinery", "a file where a directory belongs"));
  const test_support::Failure perch = failure_of([&] { suite::write_perch(root(), "test-vrin"); });
  ASSERT_TRUE(perch.failed);
  EXPECT_NE(perch.message.find("called `Result::unwrap()` on an `Err` value: PathError { path: \""),
            std::string::npos)
      << perch.message;
}

}  // namespace
