#include "io/file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(FileTest, ReadFileRefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "file", "bytes"));
#ifndef _WIN32  // Windows's file systems hold no FIFOs
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
#endif

  EXPECT_EQ(io::read_file(dir.path() / "file", 5).value_or("?"), "bytes");
  // Only a missing file reads as "no such file": callers take that, and nothing else, as
  // absent.
  struct Row {
    std::string_view name;
    std::errc error;
  };
  const Row rows[] = {
      {.name = "absent", .error = std::errc::no_such_file_or_directory},
      {.name = ".", .error = std::errc::is_a_directory},
#ifndef _WIN32
      {.name = "fifo", .error = std::errc::invalid_argument},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const io::Result<std::string> read = io::read_file(dir.path() / row.name, 5);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), row.error);
  }
}

// A file is read up to its limit and no further: exactly the limit is whole, one byte more is
// too large, and a prefix tells which it was. A file longer than the size it reports (those
// in /proc report 0) is read all the same.
TEST(FileTest, ReadsUpToTheLimit) {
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
      {.name = "no limit", .size = 100000, .limit = io::NO_LIMIT, .cut = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string content;
    for (std::size_t i = 0; i < row.size; ++i) content += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(write_file(dir.path() / row.name, content));

    const io::Result<io::FilePrefix> prefix =
        io::read_file_prefix(dir.path() / row.name, row.limit);
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(prefix->bytes, content.substr(0, row.limit));
    EXPECT_EQ(prefix->cut, row.cut);

    const io::Result<std::string> whole = io::read_file(dir.path() / row.name, row.limit);
    if (row.cut) {
      ASSERT_FALSE(whole.ok());
      EXPECT_EQ(whole.error(), std::errc::file_too_large);
    } else {
      EXPECT_EQ(whole.value_or("?"), content);
    }
  }

#ifdef __linux__  // the files of /proc
  const io::Result<io::FilePrefix> unsized = io::read_file_prefix("/proc/self/status", 1 << 20);
  ASSERT_TRUE(unsized.ok());
  EXPECT_TRUE(unsized->bytes.starts_with("Name:")) << unsized->bytes;
  EXPECT_FALSE(unsized->cut);
  EXPECT_TRUE(io::read_file("/proc/self/status").value_or("").starts_with("Name:"));
#endif
}

}  // namespace
