#pragma once
// Starting a child that ends with the suite: on Linux a child can ask for a signal when its
// parent ends, which no spawn attribute offers; so the child is started by vfork, set up
// with system calls alone, and execs.
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace proc {

// Starts `program` (searched in PATH when `search_path`, as posix_spawnp searches) with `argv`
// and `envp` as the leader of a new process group, `standard` duplicated onto its descriptors
// 0, 1 and 2, the default actions of every signal the suite catches, of SIGPIPE and SIGXFSZ and
// of `default_signal` (when not 0), an empty signal mask, and SIGKILL as its parent-death signal: the kernel sends it when the
// thread that started the child ends, the process by SIGKILL included. So the calling thread
// must live until it has reaped the child (spawn_and_capture does). A suite that ended before
// the signal was set is seen by the child, which then ends at once. 0 and the child's pid in
// `pid`, or the errno of what failed (nothing is left running then).
int spawn_dying_with_parent(pid_t& pid, const std::string& program, bool search_path, char* const argv[],
                            char* const envp[], const std::array<int, 3>& standard, int default_signal);

}  // namespace proc
