#pragma once
// Running the cases in a child of the process the user launched, so that what the launched
// process inherited (children of a shell's job, started before it ran the suite) stays with
// it, and only what the runs of vrin leave behind reaches the process that ends it.
#include <sys/types.h>

namespace proc {

// Forks once, when the process has children already (inherited from whoever started it;
// without any, everything that can come to it is its own and it runs the cases itself,
// which costs nothing). The child returns and runs the cases: its parent-death signal is SIGKILL, so it
// ends with the launched process whatever ends that, and it alone becomes the subreaper
// (adopt_orphans), so what it inherits and adopts is only ever its own runs' doing. The parent
// never returns: it adopts nothing, passes each SIGINT, SIGTERM, SIGHUP and SIGQUIT it gets
// on to the child (the interruption signals it was not started with ignored), with the pid of
// their sender, and ends as the child ended: with its exit status, or by the signal that
// ended it. Call it before any thread but the caller runs; in the case runner it does
// nothing. Where the fork fails, this process runs the cases itself, as before.
void split_off_case_runner();

// True in the child of split_off_case_runner().
bool is_case_runner();

// Whether this process may become the reaper of the orphans of what it starts: not when it
// has children it inherited and no case runner keeps its runs apart from them (where no
// runner can die with the process started), for their orphans would come to it and be
// taken for what its runs left.
bool may_adopt_orphans();

// The pid whose signals passed on by the launched process arrive as its own (the signal
// with SI_QUEUE and the original sender's pid as its value); 0 in a process that runs its
// cases itself.
pid_t signal_forwarder();

}  // namespace proc
