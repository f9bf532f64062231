#pragma once
// The exit of a child seen through SIGCHLD, where the system gives no descriptor for it (no
// pidfd, no kqueue): proc/sigchld_watch_posix.cpp.
#include <sys/types.h>

#include "io/fd.hpp"

namespace proc {

// A descriptor that reaches end of file (polls readable) once `pid`, a child of this process
// not reaped yet, has exited; nothing is reaped. None when the watch cannot be set up (no
// descriptor or thread to spare): the caller then looks for the exit itself.
//
// A handler of SIGCHLD writes a byte into a pipe of its own (the self-pipe); one thread reads
// it and looks with waitid(WNOWAIT) at every child watched, closing the write end of the
// pipe of each that has exited, or that someone else has reaped meanwhile.
io::UniqueFd sigchld_exit_watch(pid_t pid);

}  // namespace proc
