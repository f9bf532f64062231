#include "proc/spawn_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace proc {

namespace {

// Where a PATH search looks: the entries of the suite's own PATH (an empty entry is the
// working directory), or the system's default path when PATH is unset; as posix_spawnp
// searches.
std::vector<std::string> search_candidates(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    candidates.push_back((dir.empty() ? "." : dir) + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

}  // namespace

int spawn_dying_with_parent(pid_t& pid, const std::string& program, bool search_path, char* const argv[],
                            char* const envp[], const std::array<int, 3>& standard, int default_signal) {
  if (program.empty()) return ENOENT;
  const std::vector<std::string> candidates =
      search_path ? search_candidates(program) : std::vector<std::string>{program};
  std::vector<const char*> paths;
  paths.reserve(candidates.size());
  for (const std::string& candidate : candidates) paths.push_back(candidate.c_str());
  // The child's errno when it cannot exec, through a pipe that its exec closes: its end of
  // file says the exec succeeded.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  // Signals 1 up to this one are looked at in the child, the real-time ones included.
  const int last = SIGRTMAX;
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  // No signal may run a handler of the suite's in the child before its exec.
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::vfork();
  if (child == 0) {
    // Only system calls from here on: the child shares the parent's memory until it execs.
    int failure = 0;
    for (int signal = 1; signal <= last; ++signal) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      const bool caught =
          (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL);
      // The suite ignores SIGPIPE and SIGXFSZ; the child gets their default actions back, and
      // that of `default_signal`.
      if (caught || signal == SIGPIPE || signal == SIGXFSZ || signal == default_signal) {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(signal, &default_action, nullptr);
      }
    }
    // A group of its own, whose id is its pid: killing the group ends the child with
    // everything it started that stayed in it.
    if (::setpgid(0, 0) != 0) failure = errno;
    for (int slot = 0; failure == 0 && slot < 3; ++slot) {
      if (::dup2(standard[static_cast<std::size_t>(slot)], slot) < 0) failure = errno;
    }
    // SIGKILL when the thread that started it ends, and with it the suite, by SIGKILL too.
    // A parent that ended before this was set is seen as a new parent: end at once.
    if (failure == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) failure = errno;
    if (failure == 0 && ::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    if (failure == 0) ::sigprocmask(SIG_SETMASK, &none, nullptr);
    bool denied = false;
    for (std::size_t i = 0; failure == 0 && i < paths.size(); ++i) {
      ::execve(paths[i], argv, envp);
      // As a PATH search goes on: past names that are not there, or not to be run.
      if (errno == EACCES) denied = true;
      if (!search_path || (errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ELOOP &&
                           errno != ENAMETOOLONG && errno != ESTALE)) {
        failure = errno;
      }
    }
    if (failure == 0) failure = denied ? EACCES : ENOENT;
    while (::write(report[1], &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  const int vfork_error = child < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (vfork_error != 0) {
    ::close(report[0]);
    return vfork_error;
  }
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return failure;
  }
  pid = child;
  return 0;
}

}  // namespace proc
