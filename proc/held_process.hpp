#pragma once
// A process found in /proc, held so that a signal meant for it reaches it and never a
// process that was given its pid later.
#include <sys/types.h>

#include <optional>

#include "io/fd.hpp"
#include "proc/procfs.hpp"

namespace proc {

class HeldProcess {
 public:
  // Holds `seen` (an entry of process_table()) when it is still that process (the same
  // start time) and still a child of this process, or of `parent` (held, and still alive
  // once the child has been checked, so the child's parent pid still named it). The hold is
  // a pidfd opened before the check, which names the process it was opened for whatever
  // happens to the pid. Where pidfds are refused, or no descriptor is left, only a child of
  // this process is held, by its pid: an unreaped child's pid cannot be given to another
  // process, and this process reaps it only after the last signal. None otherwise: the
  // process is gone, is another one, or cannot be told apart from one.
  static std::optional<HeldProcess> hold(const ProcessEntry& seen, const HeldProcess* parent);

  // Sends `signal`; true when it was delivered.
  bool signal(int signal) const;
  // False once the process has exited (a zombie has).
  bool alive() const;

  const ProcessEntry& entry() const { return entry_; }

 private:
  HeldProcess(const ProcessEntry& entry, io::UniqueFd pidfd) : entry_(entry), pidfd_(std::move(pidfd)) {}

  ProcessEntry entry_;
  io::UniqueFd pidfd_;
};

}  // namespace proc
