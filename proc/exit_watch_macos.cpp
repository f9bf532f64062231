// macOS: a kqueue with EVFILT_PROC/NOTE_EXIT on the child becomes readable when the child
// exits, and reaps nothing, so its pid and group id stay its own until the run reaps it.
// Written against the kqueue(2) manual page; not built on this project's CI.
#include <sys/event.h>
#include <unistd.h>

#include "proc/backend.hpp"
#include "proc/sigchld_watch.hpp"

namespace proc::backend {

io::UniqueFd watch_exit(pid_t pid) {
  io::UniqueFd queue(::kqueue());
  if (!queue) return sigchld_exit_watch(pid);
  struct kevent change {};
  EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  // A child that is gone already (ESRCH) is seen by waitid instead.
  if (::kevent(queue.get(), &change, 1, nullptr, 0, nullptr) != 0) return io::UniqueFd();
  return queue;
}

}  // namespace proc::backend
