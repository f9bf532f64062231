// Measures the peak resident set of a program for test_support::run_child:
//
//   peak_parent FILE PROGRAM [ARG...]
//
// runs PROGRAM (searched in PATH) with the same standard streams and environment, writes its
// peak resident set in KiB, as wait4 reports it for the reaped child (its own descendants
// that it waited for included), to FILE, and ends as PROGRAM ended: with its exit status, or
// by the same signal. A child counts the memory its parent held when it started it, so the
// figure comes from this small parent, never from the test that started it. Anything it
// cannot do ends it with status 120 and a line on standard error.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

extern "C" char** environ;

namespace {

[[noreturn]] void die(std::string_view what) {
  const std::string line = "peak_parent: " + std::string(what) + "\n";
  static_cast<void>(::write(STDERR_FILENO, line.data(), line.size()));
  std::_Exit(120);
}

// Ends this process by `sig`, without a core file, as the child was ended.
[[noreturn]] void end_by(int sig) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: peak_parent FILE PROGRAM [ARG...]");
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    die(std::string("cannot start ") + argv[2]);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) die("wait4 failed");
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << usage.ru_maxrss << "\n";
  out.close();
  if (out.fail()) die(std::string("cannot write ") + argv[1]);
  if (WIFSIGNALED(status)) end_by(WTERMSIG(status));
  return WEXITSTATUS(status);
}
