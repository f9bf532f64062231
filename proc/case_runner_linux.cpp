#include "proc/case_runner.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "io/program_image.hpp"
#include "proc/backend.hpp"
#include "proc/facilities_linux.hpp"
#include "proc/interrupt.hpp"
#include "proc/interrupt_signals.hpp"

namespace proc {

namespace {

pid_t forwarder = 0;
bool inherited_without_runner = false;

// Ends the launched process as `status` says the case runner ended. A signal that dumps core
// dumped it in the case runner already: no second core here.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  if (WCOREDUMP(status)) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  end_by_signal(signal);
}

// The launched process from the fork on: waits for the case runner, passing on the signals
// it takes.
[[noreturn]] void stand_by(pid_t runner, const sigset_t& waited) {
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigwaitinfo(&waited, &info);
    if (signal < 0) continue;
    if (signal != SIGCHLD) {
      // Unreaped, the case runner keeps its pid: this reaches it and nothing else.
      ::sigqueue(runner, signal, sigval{.sival_int = info.si_pid});
      continue;
    }
    int status = 0;
    const pid_t rc = ::waitpid(runner, &status, WNOHANG);
    if (rc == runner) end_as(status);
    if (rc < 0 && errno != EINTR) ::_exit(101);
  }
}

}  // namespace

void split_off_case_runner() {
  if (is_case_runner()) return;
  // A process without children has inherited nothing: every process that can ever come to
  // it descends from what it starts itself, so it may adopt them and runs the cases itself,
  // without the fork's cost.
  if (!backend::has_children()) return;
  // A runner that cannot die with the process started would outlive it: the process runs
  // its cases itself and adopts nothing.
  if (!linux_facilities().death_signal) {
    inherited_without_runner = true;
    return;
  }
  sigset_t waited = interruption_signals();
  sigaddset(&waited, SIGCHLD);
  sigset_t previous;
  if (::pthread_sigmask(SIG_BLOCK, &waited, &previous) != 0) return;
  // A SIGCHLD ignored by whoever started the process would reap the runner unseen.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  struct sigaction given {};
  ::sigaction(SIGCHLD, &default_action, &given);
  const pid_t launched = ::getpid();
  const pid_t runner = ::fork();
  if (runner > 0) stand_by(runner, waited);
  ::sigaction(SIGCHLD, &given, nullptr);
  if (runner < 0) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  // Set, then checked: a parent that ended in between sent no signal.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::getppid() != launched) ::raise(SIGKILL);
  forwarder = launched;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // A fork copies no page table entries of the executable's file mappings: without this
  // the child would take them in again one trap at a time.
  io::map_program_image();
}

bool is_case_runner() { return forwarder != 0; }

bool may_adopt_orphans() { return !inherited_without_runner; }

pid_t signal_forwarder() { return forwarder; }

}  // namespace proc
