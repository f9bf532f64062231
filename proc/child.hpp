#pragma once
// The mechanism of one child process: pipes, the spawn set-up, the pidfd that sees it exit,
// waiting, ending and reaping. What a run does with them (limits, grace, leaks, which error
// wins) is proc/process.cpp's.
#include <signal.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "io/fd.hpp"
#include "proc/os_error.hpp"

namespace proc {

using ChildClock = std::chrono::steady_clock;

// The parent's ends of a child's standard streams, by slot.
constexpr std::size_t IN_SLOT = 0;
constexpr std::size_t OUT_SLOT = 1;
constexpr std::size_t ERR_SLOT = 2;
constexpr std::size_t PIPES = 3;

// A started child: its pid, which is also its process group, when it started, and the
// parent's ends of its pipes (close-on-exec) at their slots.
struct Child {
  pid_t pid = -1;
  ChildClock::time_point started;
  std::array<io::UniqueFd, PIPES> pipes;
  // Where no reaper adopts what detaches from the group: the inodes of the output pipes,
  // registered with the live-work registry (add_outputs) until the run unregisters them.
  std::array<ino_t, 2> outputs{};
};

// Creates the three pipes and spawns `program` (searched in PATH when it holds no slash) with
// `argv` (argv[0] included) and `envp` ("NAME=value", its whole environment) in a process
// group of its own, registered with the live-work registry (proc/live_work.hpp) in the same
// hold of its lock (with its output pipes where no reaper adopts what detaches). The child
// gets SIGPIPE and SIGXFSZ back at their default actions and an empty signal mask, and so
// does `default_signal` when it is not 0 (the signal its time limit sends, which must reach
// it even when the suite was started with that signal ignored). The parent's copies of the
// child's ends are closed before this returns.
// On Linux the child gets SIGKILL when the calling thread ends (proc/spawn_linux.hpp), so
// that thread must reap it; the suite's death, by SIGKILL too, ends the child at once.
IoResult<Child> start_child(const std::string& program, const std::vector<std::string>& argv,
                            const std::vector<std::string>& envp, int default_signal = 0);

// A descriptor that becomes readable when `pid` exits (Linux 5.3 and later), or none where the
// kernel has no pidfds or the backend is not Linux's.
io::UniqueFd open_pidfd(pid_t pid);

// Sends SIGKILL to the child itself and to its process group: a child that moved to another
// group or session goes as well as what stayed in its own. Safe as long as the child is not
// reaped (its pid, and with it the group id, cannot be reused before).
void kill_child(pid_t pid);
// Sends `signal` the same way: to the child itself and to its process group.
void signal_child(pid_t pid, int signal);

// Whether `pid` has exited, leaving it unreaped. Waits until `deadline` at most (none: without
// bound; a time already passed: not at all). A wait error is kept in `error` and counts as an
// exit.
bool await_exit(pid_t pid, std::optional<ChildClock::time_point> deadline, int& error);

// Reaps `pid`, which has exited: 0 or the errno of the wait; `status` as waitpid reports it.
int reap_child(pid_t pid, int& status);

// Blocks SIGPIPE on the calling thread while it lives, so a child that exits without reading
// its input cannot kill the caller; the EPIPE from write() is what reports it. The suite's own
// entry ignores SIGPIPE, but this module also serves programs that keep the default action
// (the test executables), and a process-wide disposition is not a library's to change. A
// signal raised meanwhile is consumed before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock();

 private:
  sigset_t old_{};
  bool active_ = false;
};

}  // namespace proc
