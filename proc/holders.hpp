#pragma once
// Who holds a run's output pipes once the child has exited: the scan of the processes below
// this one, bounded in time, and what it can and cannot tell.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace proc {

struct HolderScan {
  struct Holder {
    pid_t pid = 0;
    std::string command;   // diagnostic form
    unsigned streams = 0;  // bit 0: standard output, bit 1: standard error
  };
  // A process whose descriptors could not be read, and the errno.
  struct Unreadable {
    pid_t pid = 0;
    std::string command;
    int error = 0;
  };
  std::vector<Holder> holders;
  std::vector<Unreadable> unreadable;
  std::size_t unscanned = 0;  // processes not looked at, or not to the end, by the deadline
  int table_error = 0;        // the errno when /proc could not be listed (ENOENT: no procfs there)
};

// The processes below this one (any this process may look at, with `below_only` false) but
// `child` and this one, whose descriptors refer to `inodes[0]` (standard output) or
// `inodes[1]` (standard error), a zero inode standing for a pipe that is closed already; no
// later than `deadline`, when what was not looked at yet is counted.
HolderScan scan_holders(pid_t child, std::span<const ino_t, 2> inodes, std::chrono::steady_clock::time_point deadline,
                        bool below_only = true);

// What the scan tells, for "<name> exited, but processes it started still hold its
// outputs" to go on with: ": pid 4242 "sleep 30" (standard output)", each holder named,
// then what could not be listed and why (descriptors that may not be read, /proc missing or
// mounted with hidepid, processes hidden from this one), and what was left unscanned.
std::string describe_scan(const HolderScan& scan, std::chrono::milliseconds budget);

}  // namespace proc
