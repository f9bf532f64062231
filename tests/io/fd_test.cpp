#include "io/fd.hpp"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sigpipe.hpp"

namespace {

struct Pipe {
  io::UniqueFd read_end;
  io::UniqueFd write_end;
};

Pipe make_pipe() {
  int fds[2];
#ifdef _WIN32
  EXPECT_EQ(::_pipe(fds, 64 * 1024, _O_BINARY | _O_NOINHERIT), 0);
#else
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
#endif
  return {io::UniqueFd(fds[0]), io::UniqueFd(fds[1])};
}

// Whether `fd` names an open descriptor of this process.
bool is_open(int fd) {
#ifdef _WIN32
  return ::_get_osfhandle(fd) != -1;
#else
  return ::fcntl(fd, F_GETFD) != -1;
#endif
}

TEST(FdTest, WriteAllAndReadAllCarryMoreThanOnePipeBuffer) {
  Pipe pipe = make_pipe();
  const std::string bytes(1 << 20, 'x');
  std::thread writer([&] {
    EXPECT_FALSE(io::write_all(pipe.write_end.get(), bytes));
    EXPECT_FALSE(pipe.write_end.close());
  });
  io::Result<std::string> read = io::read_all(pipe.read_end.get());
  writer.join();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), bytes);
}

TEST(FdTest, WriteToAClosedPipeIsAnError) {
  const test_support::ScopedSigpipe ignored(SIG_IGN);
  Pipe pipe = make_pipe();
  pipe.read_end.reset();
  EXPECT_EQ(io::write_all(pipe.write_end.get(), "x"), std::errc::broken_pipe);
}

TEST(FdTest, OwnerClosesOnceAndMovesOwnership) {
  Pipe pipe = make_pipe();
  const int fd = pipe.read_end.get();
  io::UniqueFd moved = std::move(pipe.read_end);
  EXPECT_FALSE(pipe.read_end.valid());
  EXPECT_EQ(moved.get(), fd);
  EXPECT_FALSE(moved.close());
  EXPECT_FALSE(moved.valid());
  EXPECT_FALSE(moved.close());  // closing an empty owner succeeds
  EXPECT_FALSE(is_open(fd));
  const int released = pipe.write_end.release();
  EXPECT_FALSE(pipe.write_end.valid());
  EXPECT_TRUE(is_open(released));
  ::close(released);
}

// POSIX's descriptors only: a full device, a directory read through a descriptor,
// close-on-exec and dup2 onto a standard number. Windows has none of them.
#ifndef _WIN32
TEST(FdTest, WriteToAFullDeviceIsAnError) {
  io::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full) GTEST_SKIP() << "/dev/full is not available";
  EXPECT_EQ(io::write_all(full.get(), "x"), std::errc::no_space_on_device);
  EXPECT_FALSE(io::write_all(full.get(), ""));  // nothing to write never fails
}

TEST(FdTest, ReadErrorKeepsWhatWasReadAndReportsTheError) {
  io::UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string into = "kept";
  EXPECT_EQ(io::read_into(directory.get(), into), std::errc::is_a_directory);
  EXPECT_EQ(into, "kept");
  EXPECT_FALSE(io::read_all(directory.get()).ok());
}

// A descriptor among 0-2 (a process started with that standard stream closed gets it for
// its next file) moves above them, close-on-exec, and the low number is free again; one
// above them stays as it is. The test lends its standard input's number for the low case.
TEST(FdTest, AboveStandardMovesOnlyTheStandardNumbers) {
  Pipe pipe = make_pipe();
  const int high = pipe.read_end.get();
  io::Result<io::UniqueFd> kept = io::above_standard(std::move(pipe.read_end));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->get(), high);

  const io::UniqueFd saved_stdin(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(saved_stdin.valid());
  ASSERT_EQ(::dup2(pipe.write_end.get(), STDIN_FILENO), STDIN_FILENO);
  io::Result<io::UniqueFd> moved = io::above_standard(io::UniqueFd(STDIN_FILENO));
  const bool low_closed = ::fcntl(STDIN_FILENO, F_GETFD) == -1;
  ASSERT_EQ(::dup2(saved_stdin.get(), STDIN_FILENO), STDIN_FILENO);
  ASSERT_TRUE(moved.ok());
  EXPECT_GT(moved->get(), STDERR_FILENO);
  EXPECT_EQ(::fcntl(moved->get(), F_GETFD), FD_CLOEXEC);
  EXPECT_TRUE(low_closed);
  // The moved descriptor is still the pipe's write end.
  ASSERT_FALSE(io::write_all(moved->get(), "x"));
  char byte = 0;
  EXPECT_EQ(::read(kept->get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}
#endif

}  // namespace
