/*
 * Takes blocked signals synchronously, with or without a time limit, and discards a pending
 * SIGPIPE without waiting.
 */
#include "proc/signal_wait.hpp"

#include <cerrno>
#include <ctime>

namespace proc {

std::optional<TakenSignal> take_signal(const sigset_t& set, std::optional<std::chrono::nanoseconds> patience) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so a wait cut short by EINTR resumes with only the time left.
  const Clock::time_point until = Clock::now() + patience.value_or(std::chrono::nanoseconds::zero());
  for (;;) {
    siginfo_t info{};
    int signal = 0;
    if (patience) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::max(until - Clock::now(), Clock::duration::zero()));
      // 1.5 s becomes {1, 500000000}; once the deadline has passed, {0, 0} still takes a signal
      // already pending.
      const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
      signal = ::sigtimedwait(&set, &info, &wait);
    } else {
      signal = ::sigwaitinfo(&set, &info);
    }
    if (signal > 0) return TakenSignal{signal, info.si_code, info.si_pid, info.si_value.sival_int};
    if (errno == EINTR) continue;
    return std::nullopt;
  }
}

void discard_pending_sigpipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const timespec no_wait{0, 0};
  // With none pending, EAGAIN ends the loop.
  while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
  }
}

}  // namespace proc
