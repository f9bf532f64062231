// A runner wrapper (VCL_RUNNER) that leaves in the sandbox a run of vrin gets ($HOME) a
// tree far deeper than any path may be long, then becomes the command it wraps:
//
//   deep_tree_runner LEVELS PROGRAM [ARG...]
//
// makes $HOME/deep, LEVELS directories "d" each inside the one before, and a file at the
// bottom, holding two descriptors at a time (mkdirat and openat from the one above), then
// executes PROGRAM with the arguments, the same environment and the same descriptors.
// Exits 97 when anything of this fails, before PROGRAM runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int FAILED = 97;

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(FAILED);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: deep_tree_runner LEVELS PROGRAM [ARG...]\n", stderr);
    return FAILED;
  }
  char* end = nullptr;
  const long levels = std::strtol(argv[1], &end, 10);
  const char* home = std::getenv("HOME");
  if (end == argv[1] || *end != '\0' || levels < 0 || home == nullptr) return FAILED;
  const std::string top = std::string(home) + "/deep";
  if (::mkdir(top.c_str(), 0700) != 0) fail(top.c_str());
  int dir = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(top.c_str());
  for (long level = 0; level < levels; ++level) {
    if (::mkdirat(dir, "d", 0700) != 0) fail("mkdirat");
    const int next = ::openat(dir, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) fail("openat");
    ::close(dir);
    dir = next;
  }
  const int file = ::openat(dir, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) fail("openat");
  ::close(file);
  ::close(dir);
  ::execv(argv[2], argv + 2);
  fail(argv[2]);
}
