/*
 * Checks that `replace_file` swaps a file's content completely or leaves the target as it was,
 * using real files in a temporary directory for each test. The result is an error code, so false
 * means success. Comparing the whole directory listing with one name is what exposes a leftover
 * temporary file.
 */
#include "vrin/atomic_file.hpp"

#include <gtest/gtest.h>

#include <system_error>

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
  // The old content is longer than the new, so writing over it without truncation would leave a
  // tail behind.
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

}  // namespace
