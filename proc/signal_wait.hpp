#pragma once
// Taking a blocked signal in the thread that waits for it, with what the system tells of its
// sender. Per platform: signal_wait_posix.cpp (sigtimedwait, sigwaitinfo: Linux, the BSDs),
// signal_wait_macos.cpp (sigwait, which tells nothing of the sender).
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace proc {

struct TakenSignal {
  int signal = 0;
  int code = 0;       // si_code where the system tells it, else 0
  pid_t sender = 0;   // si_pid likewise
  int value = 0;      // si_value.sival_int of a queued signal
};

// Waits until one of `set` (blocked in the calling thread) is pending and takes it. With a
// `patience`, none when it ends first. EINTR is retried.
std::optional<TakenSignal> take_signal(const sigset_t& set, std::optional<std::chrono::nanoseconds> patience);

// Takes a pending SIGPIPE of the calling thread, if there is one, without waiting.
void discard_pending_sigpipe();

}  // namespace proc
