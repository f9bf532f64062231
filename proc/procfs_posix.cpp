// A POSIX system with no process table the suite can read: nothing is listed, so holders of
// vrin's outputs go unnamed and only vrin's process group is ended.
#include <cerrno>

#include "proc/procfs.hpp"

namespace proc {

bool read_entry(pid_t, ProcessEntry&) { return false; }

// ENOSYS: no process table at all (proc/holders.cpp tells the system so).
std::vector<ProcessEntry> process_table(int* error) {
  if (error != nullptr) *error = ENOSYS;
  return {};
}

bool names_pipe_holders() { return false; }

HeldPipes held_pipes(pid_t, std::span<const ino_t>, std::chrono::steady_clock::time_point) { return {}; }

std::string shown_command_line(pid_t, std::size_t) { return "[?]"; }

}  // namespace proc
