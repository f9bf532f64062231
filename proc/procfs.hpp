#pragma once
// What the system tells of other processes: who descends from this one, which pipes their
// descriptors hold, their command lines. On Linux, /proc (proc/procfs.cpp); elsewhere what
// the system offers (proc/procfs_*.cpp), or nothing. A process that goes away while it is
// read, or that this process may not look at, is passed over.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace proc {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';  // as /proc/PID/stat says: R, S, D, Z, T...
  unsigned long long start = 0;  // clock ticks after boot: with the pid, names one process
};

// What /proc/PID/stat says of `pid` now; false when it cannot be read (gone, or not visible).
bool read_entry(pid_t pid, ProcessEntry& entry);

// Every process /proc lists now, from each /proc/PID/stat. When /proc cannot be listed at
// all the table is empty and `error`, when given, holds the errno (ENOSYS: the system has no
// process table to read).
std::vector<ProcessEntry> process_table(int* error = nullptr);

// Whether held_pipes() can tell which processes hold a pipe here: false where the system
// does not show other processes' descriptors, or /proc cannot be read.
bool names_pipe_holders();

// The processes below `root` in `table` (children, their children, and so on), parents
// before their children; `root` itself is not among them. Subtrees whose root is in `pruned`
// are left out whole.
std::vector<ProcessEntry> descendants(const std::vector<ProcessEntry>& table, pid_t root,
                                      std::span<const pid_t> pruned = {});

// Which of the pipes `inodes` one of `pid`'s descriptors refers to: bit i for inodes[i].
struct HeldPipes {
  unsigned held = 0;
  int error = 0;      // the errno when the descriptors could not be listed (EACCES: not ours to see)
  bool cut = false;   // `deadline` came before the last descriptor was looked at
};
HeldPipes held_pipes(pid_t pid, std::span<const ino_t> inodes,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The command line of `pid` in diagnostic form (quoted, control characters and invalid UTF-8
// escaped), its arguments joined by single spaces and cut after `limit` bytes with "..."; the
// command name in brackets when the process shows no arguments (a zombie, a kernel thread).
std::string shown_command_line(pid_t pid, std::size_t limit = 200);

}  // namespace proc
