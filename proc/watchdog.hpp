#pragma once
// A process of the suite's own that outlives it: when the suite ends in any way, SIGKILL
// included, it sends SIGKILL to the process group of every run of vrin still live then, and
// so ends what those runs started and left in their groups (what left its group, by a new
// session or group of its own, is out of its reach). It learns the live groups from the
// live-work registry (proc/live_work.hpp) through memory it shares with the suite, and the
// suite's end from a pidfd (Linux), else from the end of file of a pipe: on Linux the suite
// keeps no descriptor for it.
#include <sys/types.h>

namespace proc {

// Starts the watchdog, once: by a double fork, so it is not a child of the suite, in a
// session of its own (a signal to the suite's group or terminal leaves it alone), with no
// descriptor but the one that tells the suite's end. Call it before the process becomes a child subreaper, or the
// watchdog comes back to it as a child. False when it cannot start; the runs go on without.
bool start_watchdog();

// Tells the watchdog that `group` is live (a run of vrin started) or no longer is; with the
// registry lock held. Nothing happens when no watchdog runs, or it watches as many groups as
// it can (4096) already.
void watch_group(pid_t group);
void unwatch_group(pid_t group);

}  // namespace proc
