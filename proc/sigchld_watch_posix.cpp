#include "proc/sigchld_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "io/os.hpp"
#include "proc/backend.hpp"
#include "proc/child.hpp"
#include "proc/thread.hpp"

namespace proc {

namespace {

constexpr std::size_t WATCHER_STACK = 64 * 1024;

// The self-pipe's write end, for the handler; -1 until the watcher runs.
std::atomic<int> wake_end{-1};

void on_child_signal(int) {
  const int saved = errno;
  const int fd = wake_end.load(std::memory_order_relaxed);
  // A full pipe already holds a wake-up the watcher has not read: nothing is lost.
  if (fd >= 0) static_cast<void>(!::write(fd, "", 1));
  errno = saved;
}

struct Watch {
  pid_t pid;
  int write_end;
};

struct Watcher {
  std::mutex lock;
  std::vector<Watch> watches;
  pid_t owner = 0;  // the process whose thread reads the self-pipe; a forked child has none
};

Watcher& watcher() {
  static Watcher* const state = new Watcher();  // lives as long as the detached thread
  return *state;
}

void look_at_watches(Watcher& state) {
  const std::lock_guard<std::mutex> hold(state.lock);
  std::erase_if(state.watches, [](const Watch& watch) {
    // Over when the child has exited, or is no longer this process's to wait for.
    int error = 0;
    if (!await_exit(watch.pid, ChildClock::now(), error)) return false;
    ::close(watch.write_end);
    return true;
  });
}

void read_wakes(Watcher& state, int wake_read) {
  // Only SIGCHLD reaches this thread; every other signal is left to the threads that wait
  // for them.
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::pthread_sigmask(SIG_UNBLOCK, &child, nullptr);
  char bytes[64];
  for (;;) {
    const ssize_t n = ::read(wake_read, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    look_at_watches(state);
  }
}

// Sets up the self-pipe, the handler and the thread once per process; false when one of
// them cannot be had. Called with the state locked.
bool start_watcher(Watcher& state) {
  if (state.owner == ::getpid()) return true;
  // In a forked child the parent's thread does not exist: it starts over with a pipe of its
  // own (the parent's self-pipe stays open in it, unused).
  for (const Watch& watch : state.watches) ::close(watch.write_end);
  state.watches.clear();
  int fds[2];
  if (backend::open_pipe(fds) != 0) return false;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const io::SignalMask given = io::block_all_signals();
  io::Result<Thread> thread =
      Thread::start(WATCHER_STACK, [&state, wake_read = fds[0]] { read_wakes(state, wake_read); });
  io::restore_signals(given);
  if (!thread) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  thread->detach();
  wake_end.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_child_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &action, nullptr);
  state.owner = ::getpid();
  return true;
}

}  // namespace

io::UniqueFd sigchld_exit_watch(pid_t pid) {
  Watcher& state = watcher();
  int fds[2];
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    if (!start_watcher(state) || backend::open_pipe(fds) != 0) return io::UniqueFd();
    state.watches.push_back({pid, fds[1]});
  }
  // The child may have exited before it was watched: the watcher looks at once.
  on_child_signal(SIGCHLD);
  return io::UniqueFd(fds[0]);
}

}  // namespace proc
