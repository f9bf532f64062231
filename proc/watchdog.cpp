#include "proc/watchdog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace proc {

namespace {

// The suite's end of the socket; -1 while no watchdog runs.
std::atomic<int> watchdog_socket{-1};

// Groups the watchdog keeps track of at most; more live runs at once go unwatched.
constexpr int WATCHED = 4096;

// Closes every descriptor but `kept`, with system calls alone.
void close_all_but(int kept) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 0U, static_cast<unsigned>(kept) - 1, 0U) == 0 &&
      ::syscall(SYS_close_range, static_cast<unsigned>(kept) + 1, ~0U, 0U) == 0) {
    return;
  }
#endif
  rlimit limit{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 0; fd < top && fd < (1U << 20); ++fd) {
    if (static_cast<int>(fd) != kept) ::close(static_cast<int>(fd));
  }
}

// The watchdog itself, in the forked process: system calls alone (the suite may have had
// other threads when it forked). Each record is one group id, negative for "no longer live".
[[noreturn]] void watch(int socket) {
  ::setsid();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  close_all_but(socket);
  pid_t groups[WATCHED];
  int count = 0;
  for (;;) {
    std::int32_t record = 0;
    const ssize_t got = ::recv(socket, &record, sizeof record, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof record)) break;
    if (record > 0 && count < WATCHED) groups[count++] = record;
    for (int i = 0; record < 0 && i < count; ++i) {
      if (groups[i] == -record) {
        groups[i] = groups[--count];
        break;
      }
    }
  }
  // The suite has ended. A group's id stays its own while any process is in it.
  for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

void tell(std::int32_t record) {
  const int socket = watchdog_socket.load(std::memory_order_relaxed);
  if (socket < 0) return;
  while (::send(socket, &record, sizeof record, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool start_watchdog() {
  if (watchdog_socket.load() >= 0) return true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(ends[0]);
    if (::fork() == 0) watch(ends[1]);
    ::_exit(0);
  }
  ::close(ends[1]);
  if (middle < 0) {
    ::close(ends[0]);
    return false;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  watchdog_socket.store(ends[0]);
  return true;
}

void watch_group(pid_t group) { tell(static_cast<std::int32_t>(group)); }
void unwatch_group(pid_t group) { tell(-static_cast<std::int32_t>(group)); }

}  // namespace proc
