// Starts a program with one standard stream changed, for runs of the suite whose output
// is gone: `std_stream closed|broken FD PROGRAM ARGS...`. "closed" closes FD; "broken"
// makes it the write end of a pipe whose read end is already closed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: std_stream closed|broken FD PROGRAM ARGS...\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  const int fd = std::atoi(argv[2]);
  if (mode == "closed") {
    ::close(fd);
  } else if (mode == "broken") {
    int ends[2];
    if (::pipe(ends) != 0) return 2;
    ::close(ends[0]);
    if (::dup2(ends[1], fd) < 0) return 2;
    if (ends[1] != fd) ::close(ends[1]);
  } else {
    return 2;
  }
  ::execv(argv[3], argv + 3);
  return 127;
}
