#pragma once
// The signals the suite names: the system's own. Windows ends no process by a signal and its
// C runtime defines only some of them; there the others get the numbers of POSIX systems,
// which only name a choice (at the time limit any but SIGKILL is Ctrl-Break).
#include <signal.h>

#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGUSR1
#define SIGUSR1 10
#endif
#ifndef SIGUSR2
#define SIGUSR2 12
#endif
