#pragma once
// What the supervision of child processes needs of the system, one implementation per
// backend, chosen when the project is configured (VCL_PROC_BACKEND):
// - linux: pidfds, the child subreaper and /proc (proc/*_linux.cpp, proc/procfs.cpp), each
//   probed once and replaced by the posix way where the system refuses it;
// - posix: process groups, waitid and the process table the system offers
//   (proc/*_posix.cpp), with what macOS (proc/*_macos.cpp) or FreeBSD (proc/*_freebsd.cpp)
//   add.
// The shared files of proc/ (child.cpp, process.cpp, teardown.cpp) build on these and on
// proc/procfs.hpp only; nothing above proc/ knows which backend it runs on.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include "io/fd.hpp"

namespace proc::backend {

// A pipe with both ends close-on-exec, as pipe() fills `fds`: 0 or an errno value. Where
// the two cannot be made at once, no child is spawned in between (see spawn()).
int open_pipe(int fds[2]);

// Starts `program` (searched in PATH when `search_path`) with `argv` and `envp` as the leader
// of a new process group, `standard` duplicated onto its descriptors 0, 1 and 2, SIGPIPE,
// SIGXFSZ and `default_signal` (when not 0; on Linux every signal the suite catches too) at
// their default actions and an empty signal mask: 0 with its pid in `pid`, or an errno value. On Linux the child also
// gets SIGKILL as its parent-death signal (proc/spawn_linux.hpp); elsewhere posix_spawn.
int spawn(pid_t& pid, const std::string& program, bool search_path, char* const argv[], char* const envp[],
          const std::array<int, 3>& standard, int default_signal);

// Closes every descriptor above `kept` and below it in one go where the system can (Linux's
// close_range); false where it cannot, and then nothing is closed. System calls alone: safe
// in a child forked from a process with threads.
bool close_all_but(int kept);

// A descriptor that becomes readable when `pid`, a child not reaped yet, exits (a pidfd, a
// kqueue, the pipe SIGCHLD closes), or none: then the exit is looked for with waitid from
// time to time.
io::UniqueFd watch_exit(pid_t pid);

// Waits, until `deadline` at most, for the group `group` to hold no process but its leader,
// which has exited and is not reaped yet, after the group got SIGKILL: reaping the leader
// frees the group id, so it is reaped only once its group is gone. On Linux a group's
// SIGKILL reaches every member at once, a fork in progress included: nothing to wait for.
// Where no process table tells, the group gets SIGKILL again for what was forked while the
// first went out.
void await_group_end(pid_t group, std::chrono::steady_clock::time_point deadline);

// What a pipe holds at most; 0 when the system does not tell.
std::size_t pipe_capacity(int fd);

// True when the process has a child of any kind, live or not; reaps nothing.
bool has_children();

// Reaps `pid` if it has ended: `pid` then, 0 while it lives, -1 with errno on an error.
pid_t reap_if_ended(pid_t pid);

// Makes this process the reaper of the orphans of what it starts: a process that detaches
// and whose parent ends comes back to it as a child. False where the system has no such
// reaper or refuses it.
bool become_reaper();

// What the backend cannot do on this system, as the line a run shows once on standard
// error ("left-overs that detach from vrin's group cannot be ended"), naming the facility
// that is missing; empty when nothing is weaker. `program` names the supervised program.
std::string weaker_containment(const std::string& program);

}  // namespace proc::backend
