#include "proc/signal_wait.hpp"

#include <algorithm>
#include <thread>

// macOS has neither sigtimedwait nor sigwaitinfo: sigwait takes a signal without telling its
// sender, and a wait with patience looks at the pending set every millisecond.
namespace proc {

namespace {

bool any_pending(const sigset_t& set) {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) == 1 && sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

}  // namespace

std::optional<TakenSignal> take_signal(const sigset_t& set, std::optional<std::chrono::nanoseconds> patience) {
  if (patience) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + *patience;
    while (!any_pending(set)) {
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(1), until - Clock::now()));
    }
  }
  int signal = 0;
  if (::sigwait(&set, &signal) != 0) return std::nullopt;
  return TakenSignal{signal, 0, 0, 0};
}

void discard_pending_sigpipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  if (!any_pending(pipe_only)) return;
  int signal = 0;
  static_cast<void>(::sigwait(&pipe_only, &signal));
}

}  // namespace proc
