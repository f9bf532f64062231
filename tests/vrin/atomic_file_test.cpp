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

  EXPECT_EQ(vrin::read_file(dir.path() / "file").value_or("?"), "bytes");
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
    const io::Result<std::string> read = vrin::read_file(dir.path() / row.name);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), row.error);
  }
}

}  // namespace
