#pragma once
// The signal set of an interruption, for the files of POSIX systems (proc/interrupt.cpp, the
// case runner's); Windows has console events in its place (proc/interrupt_windows.cpp).
#include <signal.h>

namespace proc {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, less those ignored when the process started: the
// signals handle_interruptions() takes over.
sigset_t interruption_signals();

}  // namespace proc
