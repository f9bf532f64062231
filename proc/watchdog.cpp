#include "proc/watchdog.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "proc/backend.hpp"
#include "proc/child.hpp"

namespace proc {

namespace {

// Groups the watchdog keeps track of at most; more live runs at once go unwatched.
constexpr int WATCHED = 4096;

// The live groups, one per slot, 0 in a free one: memory shared with the watchdog, written by
// the suite under the registry lock, read by the watchdog once the suite has ended. Null
// while no watchdog runs.
std::atomic<pid_t>* shared_groups = nullptr;

// Closes every descriptor but `kept`, with system calls alone.
void close_all_but(int kept) {
  if (backend::close_all_but(kept)) return;
  rlimit limit{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 0; fd < top && fd < (1U << 20); ++fd) {
    if (static_cast<int>(fd) != kept) ::close(static_cast<int>(fd));
  }
}

// The watchdog itself, in the forked process: system calls alone (the suite may have had
// other threads when it forked). `end` becomes readable when the suite has ended: the
// suite's pidfd, or the read end of a pipe whose write end only the suite holds.
[[noreturn]] void watch(int end) {
  ::setsid();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  close_all_but(end);
  pollfd ended{end, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  // A group's id stays its own while any process is in it.
  for (int i = 0; i < WATCHED; ++i) {
    if (const pid_t group = shared_groups[i].load(); group > 0) ::kill(-group, SIGKILL);
  }
  ::_exit(0);
}

}  // namespace

bool start_watchdog() {
  if (shared_groups != nullptr) return true;
  void* shared = ::mmap(nullptr, sizeof(std::atomic<pid_t>) * WATCHED, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  auto* groups = static_cast<std::atomic<pid_t>*>(shared);
  // Where the kernel has no pidfds, the end of file of a pipe tells the suite's end; the write
  // end stays open in the suite for good.
  const pid_t suite = ::getpid();
  int ends[2] = {-1, -1};
  const bool by_pidfd = open_pidfd(suite).valid();
  if (!by_pidfd && backend::open_pipe(ends) != 0) {
    ::munmap(shared, sizeof(std::atomic<pid_t>) * WATCHED);
    return false;
  }
  shared_groups = groups;
  const pid_t middle = ::fork();
  if (middle == 0) {
    // Opened here, while the suite waits for this process and so lives.
    const int end = by_pidfd ? open_pidfd(suite).release() : ends[0];
    if (end >= 0 && ::fork() == 0) watch(end);
    ::_exit(0);
  }
  if (ends[0] >= 0) ::close(ends[0]);
  if (middle < 0) {
    shared_groups = nullptr;
    if (ends[1] >= 0) ::close(ends[1]);
    ::munmap(shared, sizeof(std::atomic<pid_t>) * WATCHED);
    return false;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void watch_group(pid_t group) {
  if (shared_groups == nullptr) return;
  for (int i = 0; i < WATCHED; ++i) {
    if (shared_groups[i].load(std::memory_order_relaxed) == 0) {
      shared_groups[i].store(group);
      return;
    }
  }
}

void unwatch_group(pid_t group) {
  if (shared_groups == nullptr) return;
  for (int i = 0; i < WATCHED; ++i) {
    if (shared_groups[i].load(std::memory_order_relaxed) == group) {
      shared_groups[i].store(0);
      return;
    }
  }
}

}  // namespace proc
