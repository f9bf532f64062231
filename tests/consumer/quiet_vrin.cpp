// A faulty vrin: `hook-idle` runs the stand-in with its standard output discarded, so no
// announcement reaches the caller; every other command is the stand-in's.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "hook-idle") == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return 125;
  }
  execv(STANDIN_VRIN, argv);
  return 127;
}
