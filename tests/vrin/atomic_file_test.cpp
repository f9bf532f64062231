#include "vrin/atomic_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::listing;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(AtomicFileTest, ReplacesWholeContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path() / "last-seen-version.json";
  ASSERT_TRUE(write_file(target, "{\"version\":\"1.0.0\"} and a much longer tail than the new content"));

  ASSERT_FALSE(vrin::replace_file(target, R"({"version":"1.10.10"})"));

  EXPECT_EQ(read_file(target), R"({"version":"1.10.10"})");
  EXPECT_EQ(listing(dir.path()), "last-seen-version.json");
}

TEST(AtomicFileTest, FailureKeepsTargetAndRemovesTemporaryFile) {
  TempDir dir;
  // A non-empty directory cannot be renamed over, so the last step fails.
  const auto target = dir.path() / "last-seen-version.json";
  ASSERT_TRUE(write_file(target / "keep", "x"));

  EXPECT_TRUE(vrin::replace_file(target, "new"));

  EXPECT_EQ(listing(dir.path()), "last-seen-version.json");
  EXPECT_EQ(read_file(target / "keep"), "x");
}

TEST(AtomicFileTest, MissingDirectoryIsAnError) {
  TempDir dir;
  EXPECT_EQ(vrin::replace_file(dir.path() / "absent" / "file", "x"),
            std::errc::no_such_file_or_directory);
}

TEST(AtomicFileTest, ReadFileRefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "file", "bytes"));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);

  EXPECT_EQ(vrin::read_file(dir.path() / "file", 5).value_or("?"), "bytes");
  // Only a missing file reads as "no such file": callers take that, and nothing else, as
  // absent.
  struct Row {
    std::string_view name;
    std::errc error;
  };
  const Row rows[] = {
      {.name = "absent", .error = std::errc::no_such_file_or_directory},
      {.name = ".", .error = std::errc::is_a_directory},
      {.name = "fifo", .error = std::errc::invalid_argument},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const io::Result<std::string> read = vrin::read_file(dir.path() / row.name, 5);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), row.error);
  }
}

// A file is read up to its limit and no further: exactly the limit is whole, one byte more is
// too large, and a prefix tells which it was. A file longer than the size it reports (those
// in /proc report 0) is read all the same.
TEST(AtomicFileTest, ReadsUpToTheLimit) {
  TempDir dir;
  struct Row {
    std::string_view name;
    std::size_t size;
    std::size_t limit;
    bool cut;
  };
  constexpr Row rows[] = {
      {.name = "empty", .size = 0, .limit = 4, .cut = false},
      {.name = "under", .size = 3, .limit = 4, .cut = false},
      {.name = "at", .size = 4, .limit = 4, .cut = false},
      {.name = "over", .size = 5, .limit = 4, .cut = true},
      {.name = "far over", .size = 100000, .limit = 4, .cut = true},
      {.name = "zero limit", .size = 1, .limit = 0, .cut = true},
      {.name = "long under", .size = 100000, .limit = 100001, .cut = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string content;
    for (std::size_t i = 0; i < row.size; ++i) content += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(test_support::write_file(dir.path() / row.name, content));

    const io::Result<vrin::FilePrefix> prefix =
        vrin::read_file_prefix(dir.path() / row.name, row.limit);
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(prefix->bytes, content.substr(0, row.limit));
    EXPECT_EQ(prefix->cut, row.cut);

    const io::Result<std::string> whole = vrin::read_file(dir.path() / row.name, row.limit);
    if (row.cut) {
      ASSERT_FALSE(whole.ok());
      EXPECT_EQ(whole.error(), std::errc::file_too_large);
    } else {
      EXPECT_EQ(whole.value_or("?"), content);
    }
  }

  const io::Result<vrin::FilePrefix> unsized = vrin::read_file_prefix("/proc/self/status", 1 << 20);
  ASSERT_TRUE(unsized.ok());
  EXPECT_TRUE(unsized->bytes.starts_with("Name:")) << unsized->bytes;
  EXPECT_FALSE(unsized->cut);
}

}  // namespace
