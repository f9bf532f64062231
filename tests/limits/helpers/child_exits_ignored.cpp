// Starts a program with SIGCHLD ignored, as a parent may leave it across exec:
//
//   child_exits_ignored PROGRAM [ARGS...]
//
// executes PROGRAM (searched in PATH) with the arguments, the same environment and the same
// descriptors. Exits 2 on a usage error, 4 when PROGRAM cannot run.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: child_exits_ignored PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  ::signal(SIGCHLD, SIG_IGN);
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 4;
}
