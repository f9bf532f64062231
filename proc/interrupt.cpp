#include "proc/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "proc/teardown.hpp"
#include "proc/thread.hpp"

namespace proc {

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The stack of the thread that waits for the signals and runs the clean-up: the deepest use
// measured (tools/stack_use.sh) is 16 KiB, 20 KiB under AddressSanitizer; the margin is as
// for the case threads (runner/run_loop.cpp).
constexpr std::size_t INTERRUPTION_STACK = 128 * 1024;

// The signals to take over: those handled, less any the process inherited as ignored.
sigset_t signals_to_take() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : HANDLED) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

// After the clean-up: hands the signal over and gives the report its patience, which a
// second signal cuts short.
[[noreturn]] void interrupted(int signal, const sigset_t& taken, InterruptionHandoff handoff) {
  end_live_work();
  if (handoff != nullptr && handoff(signal)) {
    const timespec patience{REPORT_PATIENCE_MS / 1000, (REPORT_PATIENCE_MS % 1000) * 1000000L};
    while (::sigtimedwait(&taken, nullptr, &patience) < 0 && errno == EINTR) {
    }
  }
  end_by_signal(signal);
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
  const sigset_t taken = signals_to_take();
  if (!std::any_of(std::begin(HANDLED), std::end(HANDLED), [&](int signal) { return sigismember(&taken, signal) == 1; })) {
    return true;
  }
  sigset_t previous;
  if (::pthread_sigmask(SIG_BLOCK, &taken, &previous) != 0) return false;
  io::Result<Thread> waiter = Thread::start(INTERRUPTION_STACK, [taken, handoff] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&taken, &signal) == 0) interrupted(signal, taken, handoff);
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
