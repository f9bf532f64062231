// A POSIX system with no process table the suite can read: nothing is listed, so holders of
// vrin's outputs go unnamed and only vrin's process group is ended.
#include "proc/procfs.hpp"

namespace proc {

std::vector<ProcessEntry> process_table() { return {}; }

bool names_pipe_holders() { return false; }

unsigned held_pipes(pid_t, std::span<const ino_t>) { return 0; }

std::string shown_command_line(pid_t, std::size_t) { return "[?]"; }

}  // namespace proc
