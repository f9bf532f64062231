#pragma once
// Ending a run on SIGINT, SIGTERM, SIGHUP or SIGQUIT without leaving anything behind.
#include <signal.h>

namespace proc {

// Called on the interruption thread once the clean-up is done, with the signal: asks the
// thread that writes the report to finish it and returns at once; true when that thread is
// to end the process itself (end_by_signal) once its report is whole.
using InterruptionHandoff = bool (*)(int signal);

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread and starts one thread
// that waits for them with sigwait. On the first of them it calls end_live_work() (every
// live run of vrin killed, what the runs left behind ended, every live Sandbox removed),
// then hands the signal to `handoff` (when given) and gives the report REPORT_PATIENCE to be
// finished, and ends the process by that same signal with its default action, so a shell
// sees 128 + the signal's number: at once when there is no report to finish, at the end of
// the patience when the report did not end the process meanwhile (a reader that stopped
// reading), and at once on a second signal. In the case runner (proc/case_runner.hpp) a
// signal sent to the whole process group reaches it twice, once itself and once passed on
// by the launched process: the copy with the same number and sender that came the other way
// counts as the same signal, once.
//
// Call it once, from the thread that runs the suite (the main thread, or the one thread the
// main thread started and waits for with every signal blocked), before it starts any other:
// threads inherit the mask, and a thread that does not block the signals would take them
// with the default action and end the process without the clean-up. A signal ignored when the process started (as
// under nohup) stays ignored. Children must be started with an empty mask (the process
// runner does so). Returns false, leaving the mask as it was, when the thread cannot start.
bool handle_interruptions(InterruptionHandoff handoff = nullptr);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, less those ignored when the process started: the
// signals handle_interruptions() takes over.
sigset_t interruption_signals();

// How long the report may take to be finished after an interruption.
inline constexpr int REPORT_PATIENCE_MS = 2000;

// Ends the process by `signal` with its default action, from any thread that blocks it; for
// the thread that finished the report after an interruption. Does not return.
[[noreturn]] void end_by_signal(int signal);

}  // namespace proc
