#include "proc/spawn_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "io/os.hpp"
#include "proc/facilities_linux.hpp"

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

// In the child, before its exec: every caught signal, SIGPIPE and SIGXFSZ (which the suite
// ignores) and `default_signal` back to their default actions. Signals 1 up to SIGRTMAX are
// looked at, the real-time ones included.
void reset_signals(int default_signal) {
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool caught =
        (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL);
    if (caught || signal == SIGPIPE || signal == SIGXFSZ || signal == default_signal) {
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      ::sigaction(signal, &default_action, nullptr);
    }
  }
}

// In the child: a group of its own, whose id is its pid (killing the group ends the child
// with everything it started that stayed in it); the three standard descriptors; with
// `death_signal`, SIGKILL when the thread that started it ends, and with it the suite, by
// SIGKILL too. A parent that ended before the death signal was set is seen as a new parent:
// the child ends at once. The errno of what failed, or 0.
int take_place(const std::array<int, 3>& standard, pid_t parent, bool death_signal) {
  if (::setpgid(0, 0) != 0) return errno;
  for (int slot = 0; slot < 3; ++slot) {
    if (::dup2(standard[static_cast<std::size_t>(slot)], slot) < 0) return errno;
  }
  if (death_signal) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return errno;
    if (::getppid() != parent) ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  return 0;
}

// In the child: execs the first of `paths` that runs; the errno that ends the search when
// none does. A PATH search goes on past names that are not there or not to be run, as
// posix_spawnp's does, and reports EACCES when one was found but could not be run.
int exec_first(const std::vector<const char*>& paths, bool search_path, char* const argv[], char* const envp[]) {
  bool denied = false;
  for (const char* path : paths) {
    ::execve(path, argv, envp);
    if (errno == EACCES) denied = true;
    if (!search_path || (errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ELOOP &&
                         errno != ENAMETOOLONG && errno != ESTALE)) {
      return errno;
    }
  }
  return denied ? EACCES : ENOENT;
}

// The parent's side of the report pipe: the child's errno when its exec failed (the child
// is then reaped), or 0 when the pipe reached its end, closed by the exec.
int exec_failure(int report, pid_t child) {
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(report, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report);
  if (got != static_cast<ssize_t>(sizeof failure)) return 0;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return failure;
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
  // Where the system refuses it, the watchdog (proc/watchdog.hpp) alone ends the child when
  // the suite is killed.
  const bool death_signal = linux_facilities().death_signal;
  // No signal may run a handler of the suite's in the child before its exec.
  const io::SignalMask old = io::block_all_signals();
  const pid_t child = ::vfork();
  if (child == 0) {
    // Only system calls from here on: the child shares the parent's memory until it execs.
    reset_signals(default_signal);
    int failure = take_place(standard, parent, death_signal);
    if (failure == 0) failure = exec_first(paths, search_path, argv, envp);
    while (::write(report[1], &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  const int vfork_error = child < 0 ? errno : 0;
  io::restore_signals(old);
  ::close(report[1]);
  if (vfork_error != 0) {
    ::close(report[0]);
    return vfork_error;
  }
  if (const int failure = exec_failure(report[0], child); failure != 0) return failure;
  pid = child;
  return 0;
}

}  // namespace proc
