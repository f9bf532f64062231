// The pure parts of the notices about runs of vrin: the end of standard error that is quoted,
// how a run ended, and what changed in a directory.
#include "suite/run_notice.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace {

// Feeds hand-built values to three functions and compares their wording exactly, so no program is
// started and no directory is read. Small builders supply the input: one wraps a raw wait status
// as a finished run, the other fills in a directory entry. The tests share no state and can run in
// any order.
TEST(RunNoticeTest, StderrTailIsTheLastTenLinesWithinTwoKibibytes) {
  std::string twelve;
  // Each line ends with a line feed, and the last one opens no empty eleventh line: of 12 lines, 3
  // to 12 remain.
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n";
  std::string eleven_unended;
  // The line feed goes before each number but the first, so "11" stays unended and must still
  // count as one of the ten lines.
  for (int i = 1; i <= 11; ++i) eleven_unended += (i > 1 ? "\n" : "") + std::to_string(i);
  // 2047 bytes of "a" after a two-byte character whose first byte falls outside the last
  // 2048 bytes: the tail starts at the first whole character.
  const std::string cut = "x\xc3\xa9" + std::string(2047, 'a');
  struct Row {
    const char* name;
    std::string err;
    std::string tail;
  };
  // Either limit can decide: twelve short lines are cut by the line count, while 5000 bytes
  // without a line feed are cut to 2048 by the byte count.
  const Row rows[] = {
      {"empty", "", ""},
      {"one line, no line feed", "boom", "boom"},
      {"twelve lines", twelve,
       "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\n"},
      {"eleven lines, the last unended", eleven_unended, "2\n3\n4\n5\n6\n7\n8\n9\n10\n11"},
      {"blank lines count", "a\n\n\n\n\n\n\n\n\n\n\n", "\n\n\n\n\n\n\n\n\n\n"},
      {"one long line", std::string(5000, 'e'), std::string(2048, 'e')},
      {"a character cut at the limit", cut, std::string(2047, 'a')},
  };
  for (const Row& row : rows) {
    // Names the row in a failure, since every row shares the one check below.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(suite::stderr_tail(row.err), row.tail);
  }
}

proc::IoResult<proc::RawRun> ended(int wait_status) {
  proc::RawRun run;
  // Encoded as waitpid() reports it: the exit code in the second byte, or the ending signal in the
  // low bits.
  run.wait_status = wait_status;
  return run;
}

TEST(RunNoticeTest, RunEndingsInPlainWords) {
  using Result = proc::IoResult<proc::RawRun>;
  // 1 << 8 is 256, which decodes to exit code 1; a bare 1 would mean death by signal 1.
  EXPECT_EQ(suite::run_ending(ended(1 << 8)), "exited with exit code 1");
  EXPECT_EQ(suite::run_ending(ended(0)), "exited with exit code 0");
  EXPECT_EQ(suite::run_ending(ended(SIGSEGV)), "was killed by SIGSEGV");
  EXPECT_EQ(suite::run_ending(ended(SIGKILL)), "was killed by SIGKILL");
  // An error in place of a run: the ending comes out as fixed words, without quoting the error's
  // message.
  EXPECT_EQ(suite::run_ending(Result(proc::IoError::custom(proc::ErrorKind::TimedOut, "vrin did not finish within 2 s"))),
            "timed out");
  EXPECT_EQ(suite::run_ending(Result(proc::IoError::custom(proc::ErrorKind::FileTooLarge,
                                                           "vrin wrote more than 16 MiB to standard error"))),
            "did not run to its end");
}

// The default inode makes entries of one name count as the same file unless a test passes
// different numbers.
suite::DirectoryEntry entry(std::string name, mode_t type, off_t size, long mtime, ino_t inode = 1) {
  suite::DirectoryEntry made;
  made.name = std::move(name);
  made.type = type;
  made.size = size;
  made.modified.tv_sec = mtime;
  made.inode = inode;
  return made;
}

TEST(RunNoticeTest, DirectoryChangesNameEachEntryThatAppearedVanishedOrChanged) {
  // Both lists stand in byte order of names, capitals first. "replaced" differs only in its inode
  // (7, then 8) and "touched" only in its time (5, then 6), so each proves that its field alone is
  // enough to report a change.
  const std::vector<suite::DirectoryEntry> before = {
      entry("CMakeLists.txt", S_IFREG, 10, 5),  entry("build", S_IFDIR, 4096, 5), entry("gone", S_IFREG, 1, 5),
      entry("grown", S_IFREG, 10, 5),           entry("link", S_IFLNK, 3, 5),     entry("replaced", S_IFREG, 2, 5, 7),
      entry("touched", S_IFREG, 2, 5),
  };
  const std::vector<suite::DirectoryEntry> after = {
      // Work inside a directory changes its time and size, not the directory.
      entry("CMakeLists.txt", S_IFREG, 10, 5), entry("build", S_IFDIR, 8192, 6),
      entry("grown", S_IFREG, 31, 6),          entry("last-seen-version.json", S_IFREG, 21, 6),
      entry("link", S_IFDIR, 4096, 6),         entry("replaced", S_IFREG, 2, 5, 8),
      entry("touched", S_IFREG, 2, 6),
  };
  // Eight names give six lines, in name order: "CMakeLists.txt" is unchanged and "build" stays a
  // directory. Where type and size are equal, the line says "modified" instead of describing the
  // same file twice.
  EXPECT_EQ(suite::directory_changes(before, after, "/w", "vrin hook-idle"),
            (std::vector<std::string>{
                "\"gone\" vanished from the working directory \"/w\" while vrin hook-idle ran (it was a file of 1 byte)",
                "\"grown\" in the working directory \"/w\" changed while vrin hook-idle ran: a file of 10 bytes, now a "
                "file of 31 bytes",
                "\"last-seen-version.json\" appeared in the working directory \"/w\" while vrin hook-idle ran: a file "
                "of 21 bytes, left there by the suite",
                "\"link\" in the working directory \"/w\" changed while vrin hook-idle ran: a symbolic link, now a "
                "directory",
                "\"replaced\" in the working directory \"/w\" changed while vrin hook-idle ran: a file of 2 bytes, "
                "modified",
                "\"touched\" in the working directory \"/w\" changed while vrin hook-idle ran: a file of 2 bytes, "
                "modified",
            }));
  EXPECT_TRUE(suite::directory_changes(before, before, "/w", "vrin hook-idle").empty());
}

TEST(RunNoticeTest, ManyChangesNameTwentyAndCountTheRest) {
  std::vector<suite::DirectoryEntry> after;
  // Starting at 100 keeps every number three digits long, so byte order and numeric order agree:
  // f100 to f124.
  for (int i = 0; i < 25; ++i) after.push_back(entry("f" + std::to_string(100 + i), S_IFREG, 0, 1));
  const std::vector<std::string> lines = suite::directory_changes({}, after, "/w", "vrin hook-idle");
  // Stops the test on a wrong count, because the checks below index up to 20. The 25 changes give
  // 20 named lines and one for the other 5.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[19],
            "\"f119\" appeared in the working directory \"/w\" while vrin hook-idle ran: a file of 0 bytes, left "
            "there by the suite");
  EXPECT_EQ(lines[20], "and 5 more entries of the working directory \"/w\" changed while vrin hook-idle ran");
}

}  // namespace
