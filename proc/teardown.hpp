#pragma once
// What a run has outside this process while cases are in flight: the process groups of
// live runs of vrin, the live Sandbox directories, and the processes a run left behind.
// When a run ends early (a signal, fail-fast, an output error, a failure on the main thread),
// end_live_work() ends them all.
#include <sys/types.h>

#include <span>
#include <string>

#include "io/remove_tree.hpp"
#include "proc/live_work.hpp"

namespace proc {

// A removal's problem in the words of the notices, the path as it is (the notice channel
// escapes what needs it):
//   "`/tmp/.tmpAb12Cd/mnt` is a mount point, left alone"
//   "`/tmp/.tmpAb12Cd/f`: Operation not permitted (os error 1)"
std::string removal_text(const io::RemovalProblem& problem);

// Makes this process a child subreaper: a process that a run leaves behind and that detaches
// (a new session, a new process group, a double fork) comes back to it as a child when its
// parent ends, where end_leftovers() can end it. The children the process already has now
// (started before it ran the suite) are remembered and never touched; in the case runner
// (proc/case_runner.hpp) there are none, and no process it did not start can reach it. First
// it starts the watchdog (proc/watchdog.hpp), which ends the live runs' groups should this
// process die without its clean-up. Call it once, before the first run; false when the
// system refuses, and then end_leftovers() does nothing. What the system cannot contain then
// (proc/backend.hpp: weaker_containment) is named once, in a notice (io::add_notice).
bool adopt_orphans();

// Whether adopt_orphans() succeeded.
bool adopting_orphans();

// Sends SIGKILL to every process this one may look at, but itself, that holds one of the
// pipes `inodes`: where no reaper adopts what detaches from a run's group, the way to end a
// left-over that holds the run's outputs. Finds nothing where the system does not tell who
// holds a pipe (names_pipe_holders()).
void end_holders(std::span<const ino_t> inodes);

// Removes the sandbox at `path` with everything beneath it (io::remove_tree) and, when
// anything of it stays, names the path and the first reason in a notice (io::add_notice).
// Its lock file goes first, with the lock (no other run can find it then, and the removal
// has its descriptor to spare). The caller holds the registry lock and unregisters the
// directory.
void remove_sandbox(const std::string& path);

// Kills (SIGKILL) and reaps every child of this process that is neither the leader of a live
// run (registered with add_group) nor one it had before adopt_orphans(), with what they
// started, each stopped first and every signal through a proc::HeldProcess; again until none
// is left, since the children of a killed orphan come to this process in turn. Never waits for
// any other pid, so a run's leader is only ever reaped by the thread that started it. Costs
// one system call when the process has no child at all. Does nothing unless adopt_orphans()
// succeeded. Takes the registry lock.
void end_leftovers();

// Sends SIGKILL to every registered process group, waits (without reaping) until each group
// leader that is a child of this process has ended, ends what the runs left behind as
// end_leftovers() does, and removes every registered directory with its contents, then keeps
// the registry locked for good. A directory that does not go whole (a mount point in it, a
// file that may not be removed) is named in a notice with what stayed first:
//   warning: sandbox /tmp/.tmpAb12Cd was not removed whole: `/tmp/.tmpAb12Cd/mnt` is a mount point, left alone
// Safe from any thread and more than once; a second caller on
// another thread blocks until the process ends, a second call on the same thread returns at
// once. Not async-signal-safe: call it from a thread that received the signal through
// sigwait, not from a handler.
void end_live_work();

}  // namespace proc
