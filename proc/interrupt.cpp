#include "proc/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>

#include "proc/case_runner.hpp"
#include "proc/teardown.hpp"
#include "proc/thread.hpp"

namespace proc {

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The stack of the thread that waits for the signals and runs the clean-up: the deepest use
// measured (tools/stack_use.sh) is 16 KiB, 20 KiB under AddressSanitizer; the margin is as
// for the case threads (runner/run_loop.cpp).
constexpr std::size_t INTERRUPTION_STACK = 128 * 1024;

// Where a signal came from: sent to this process, or passed on by the launched process, and
// by whom.
struct Arrival {
  int signal = 0;
  bool passed_on = false;
  pid_t sender = 0;
};

Arrival arrival_of(const siginfo_t& info) {
  const pid_t forwarder = signal_forwarder();
  const bool passed_on = forwarder != 0 && info.si_code == SI_QUEUE && info.si_pid == forwarder;
  return {info.si_signo, passed_on, passed_on ? static_cast<pid_t>(info.si_value.sival_int) : info.si_pid};
}

// Waits for the next of `taken` for `patience` at most, passing over the one copy of `first`
// that came the other way; the signal, or 0 at the end of the patience.
int next_signal(const sigset_t& taken, const Arrival& first, std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + patience;
  bool copy_passed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(until - Clock::now(), Clock::duration::zero()));
    const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    siginfo_t info{};
    const int signal = ::sigtimedwait(&taken, &info, &wait);
    if (signal < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    const Arrival next = arrival_of(info);
    if (!copy_passed && next.signal == first.signal && next.passed_on != first.passed_on && next.sender == first.sender) {
      copy_passed = true;
      continue;
    }
    return signal;
  }
}

}  // namespace

sigset_t interruption_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : HANDLED) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

namespace {

// After the clean-up: hands the signal over and gives the report its patience, which a
// second signal cuts short.
[[noreturn]] void interrupted(const Arrival& first, const sigset_t& taken, InterruptionHandoff handoff) {
  end_live_work();
  if (handoff != nullptr && handoff(first.signal)) {
    static_cast<void>(next_signal(taken, first, std::chrono::milliseconds(REPORT_PATIENCE_MS)));
  }
  end_by_signal(first.signal);
}

}  // namespace

[[noreturn]] void end_by_signal(int signal) {
  // The signal is blocked in this thread: raise it so that it is pending here, then let it
  // through with the default action. The process ends inside pthread_sigmask.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  ::raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached with the default action of these signals; the status a shell would show.
  ::_exit(128 + signal);
}

bool handle_interruptions(InterruptionHandoff handoff) {
  const sigset_t taken = interruption_signals();
  if (!std::any_of(std::begin(HANDLED), std::end(HANDLED), [&](int signal) { return sigismember(&taken, signal) == 1; })) {
    return true;
  }
  sigset_t previous;
  if (::pthread_sigmask(SIG_BLOCK, &taken, &previous) != 0) return false;
  io::Result<Thread> waiter = Thread::start(INTERRUPTION_STACK, [taken, handoff] {
    for (;;) {
      siginfo_t info{};
      if (::sigwaitinfo(&taken, &info) > 0) interrupted(arrival_of(info), taken, handoff);
    }
  });
  if (!waiter) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }
  waiter->detach();
  return true;
}

}  // namespace proc
