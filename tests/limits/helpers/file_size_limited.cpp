// Starts a program under a file-size limit, as a shell's `ulimit -f` would:
//
//   file_size_limited BYTES PROGRAM [ARGS...]
//
// sets RLIMIT_FSIZE (soft and hard) to BYTES, then executes PROGRAM (searched in PATH) with
// the arguments, the same environment and the same descriptors. Signal dispositions are
// left as they were given, so what the program does about SIGXFSZ is its own doing.
// Exits 2 on a usage error, 3 when the limit cannot be set, 4 when PROGRAM cannot run.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: file_size_limited BYTES PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') return 2;
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  ::execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 4;
}
