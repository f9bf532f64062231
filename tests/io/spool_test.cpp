#include "io/spool.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace {

constexpr std::size_t LIMIT = io::Spool::MEMORY_LIMIT;

// Windows has no unnamed files: there the spool's file has a name while the spool holds it,
// and goes with the spool.
#ifdef _WIN32
constexpr bool UNNAMED_FILES = false;
#else
constexpr bool UNNAMED_FILES = true;
#endif

// Bytes that show where a piece went missing or was read twice.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Every piece for_each_piece hands over, in order.
std::vector<std::string> pieces_of(const io::Spool& spool, std::size_t at = 0,
                                   std::size_t count = std::string::npos) {
  std::vector<std::string> pieces;
  const std::error_code ec = spool.for_each_piece(
      [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return std::error_code();
      },
      at, count);
  EXPECT_FALSE(ec) << ec.message();
  return pieces;
}

std::size_t entries_in(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

TEST(SpoolTest, KeepsEveryByteInMemoryOrInItsFile) {
  struct Row {
    std::size_t size;
    std::size_t append_size;  // 0: given whole to the constructor
    bool in_memory;
  };
  const Row rows[] = {
      {0, 0, true},
      {LIMIT, 0, true},
      {LIMIT + 1, 0, false},
      {LIMIT, 4096, true},
      {LIMIT + 1, 4096, false},
      {3 * LIMIT + 17, 65521, false},
      {3 * LIMIT + 17, LIMIT + 3, false},
  };
  const test_support::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.size << " bytes appended " << row.append_size << " at a time");
    const std::string bytes = pattern(row.size);
    io::Spool spool(io::SpillTo{dir.path().string()});
    if (row.append_size == 0) {
      spool = io::Spool(bytes);
    } else {
      for (std::size_t at = 0; at < bytes.size(); at += row.append_size) {
        spool.append(std::string_view(bytes).substr(at, row.append_size));
      }
    }
    EXPECT_EQ(spool.size(), row.size);
    EXPECT_EQ(spool.in_memory(), row.in_memory);
    EXPECT_TRUE(spool.copy() == bytes);
    EXPECT_TRUE(spool.copy(row.size / 3, 100'000) == bytes.substr(row.size / 3, 100'000));
    EXPECT_EQ(spool.copy(row.size + 5, 10), "") << "a start past the end is clipped";

    const std::vector<std::string> pieces = pieces_of(spool, 1);
    std::string joined;
    for (const std::string& piece : pieces) {
      EXPECT_LE(piece.size(), row.in_memory ? LIMIT : io::Spool::PIECE);
      joined += piece;
    }
    EXPECT_TRUE(joined == bytes.substr(std::min<std::size_t>(1, row.size)));
    // The file has no name: nothing is in the directory while the spool holds it.
    if (UNNAMED_FILES) {
      EXPECT_EQ(entries_in(dir.path()), 0u);
    }
  }
  EXPECT_EQ(entries_in(dir.path()), 0u) << "a spool's file goes with it";
}

TEST(SpoolTest, MovedFromIsEmptyAndTheFileTravels) {
  io::Spool first(pattern(2 * LIMIT));
  ASSERT_FALSE(first.in_memory());
  io::Spool second(std::move(first));
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_TRUE(first.in_memory());
  EXPECT_EQ(first.copy(), "");
  EXPECT_TRUE(second.copy() == pattern(2 * LIMIT));
  second.append("tail");
  EXPECT_EQ(second.copy(2 * LIMIT, 10), "tail");
}

TEST(SpoolTest, WalkStopsAtTheFirstErrorOfTheVisitor) {
  const io::Spool spool(pattern(4 * io::Spool::PIECE + LIMIT));
  int calls = 0;
  const auto full = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(spool.for_each_piece([&](std::string_view) {
    ++calls;
    return calls == 2 ? full : std::error_code();
  }),
            full);
  EXPECT_EQ(calls, 2);
}

TEST(SpoolTest, WithoutAUsableDirectoryTheBytesStayInMemory) {
  const test_support::TempDir dir;
  io::Spool spool(io::SpillTo{(dir.path() / "missing").string()});
  const std::string bytes = pattern(2 * LIMIT + 5);
  spool.append(std::string_view(bytes).substr(0, LIMIT));
  spool.append(std::string_view(bytes).substr(LIMIT));
  EXPECT_TRUE(spool.in_memory());
  EXPECT_TRUE(spool.copy() == bytes);
}

// Every shape of an unusable directory: nothing can be made there, so nothing is tried
// again, and the bytes stay in memory.
TEST(SpoolTest, AnyUnusableDirectoryKeepsTheBytesInMemory) {
  const test_support::TempDir dir;
  ASSERT_TRUE(std::ofstream(dir.path() / "file") << "a file\n");
  const std::filesystem::path removed = dir.path() / "removed";
  const std::filesystem::path here = std::filesystem::current_path();
  struct Row {
    const char* name;
    std::string directory;
    bool in_removed;  // run with the working directory removed
  };
  const Row rows[] = {
      {"a regular file", (dir.path() / "file").string(), false},
#ifndef _WIN32  // Windows removes no directory that is a process's working directory
      {"relative, the working directory removed", "relative", true},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.in_removed) {
      std::filesystem::create_directory(removed);
      std::filesystem::current_path(removed);
      std::filesystem::remove(removed);
    }
    io::Spool spool(io::SpillTo{row.directory});
    const std::string bytes = pattern(LIMIT + 5);
    spool.append(bytes);
    spool.append("more");
    std::filesystem::current_path(here);
    EXPECT_TRUE(spool.in_memory());
    EXPECT_TRUE(spool.copy() == bytes + "more");
  }
}

#ifndef _WIN32  // a file-size limit, set in a forked child: POSIX's
// A file that stops taking bytes part of the way (a full disk; here a file size limit)
// brings them back to memory, where the rest goes too: nothing is lost. In a child, since the
// limit holds for the whole process.
TEST(SpoolTest, AFileThatStopsTakingBytesLosesNothing) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit{3 * LIMIT / 2, 3 * LIMIT / 2};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const std::string bytes = pattern(4 * LIMIT + 99);
    io::Spool spool;
    bool spilled = false;
    for (std::size_t at = 0; at < bytes.size(); at += 40'000) {
      spool.append(std::string_view(bytes).substr(at, 40'000));
      spilled = spilled || !spool.in_memory();
    }
    ::_exit(!spilled ? 3 : !spool.in_memory() ? 4 : spool.copy() != bytes ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: never spilled, 4: still in the file, 5: bytes differ";
}
#endif

}  // namespace
