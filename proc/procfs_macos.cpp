// macOS: the process table and the descriptors of other processes from libproc
// (proc_listpids, proc_pidinfo, proc_pidfdinfo). A pipe end is matched when its handle or its
// peer's is the inode fstat gives for the suite's end. Written against <libproc.h> and
// <sys/proc_info.h>; not built on this project's CI.
#include <libproc.h>
#include <sys/proc_info.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "proc/procfs.hpp"
#include "text/debug_form.hpp"

namespace proc {

// The first call, with no buffer, only asks how many bytes the pid list takes; the second fills
// it.
std::vector<ProcessEntry> process_table(int* error) {
  std::vector<ProcessEntry> table;
  const int bytes = ::proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
  if (bytes <= 0) {
    if (error != nullptr) *error = errno;
    return table;
  }
  // The 64 spare slots leave room for processes started between the two calls: 400 bytes at 4 per
  // pid give 100 + 64 = 164 slots.
  std::vector<pid_t> pids(static_cast<std::size_t>(bytes) / sizeof(pid_t) + 64);
  const int filled = ::proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  // A failed second call leaves the table empty: `filled` is tested before the cast, which would
  // turn -1 into a huge count.
  for (std::size_t i = 0; filled > 0 && i < static_cast<std::size_t>(filled) / sizeof(pid_t); ++i) {
    proc_bsdinfo info{};
    // A size other than the whole struct means the process ended or may not be looked at, so it is
    // passed over.
    if (pids[i] <= 0 || ::proc_pidinfo(pids[i], PROC_PIDTBSDINFO, 0, &info, sizeof info) != sizeof info) continue;
    // Zombies and stopped processes are told apart; every other status, running included, becomes
    // 'S'.
    const char state = info.pbi_status == SZOMB ? 'Z' : info.pbi_status == SSTOP ? 'T' : 'S';
    // The start is in microseconds here: 5 s and 7 us give 5000007.
    table.push_back({pids[i], static_cast<pid_t>(info.pbi_ppid), static_cast<pid_t>(info.pbi_pgid), state,
                     static_cast<unsigned long long>(info.pbi_start_tvsec) * 1000000ULL + info.pbi_start_tvusec});
  }
  return table;
}

bool names_pipe_holders() { return true; }

// Asks for the one pid without listing the table; `entry` is left as it was on failure.
bool read_entry(pid_t pid, ProcessEntry& entry) {
  proc_bsdinfo info{};
  if (::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) != sizeof info) return false;
  const char state = info.pbi_status == SZOMB ? 'Z' : info.pbi_status == SSTOP ? 'T' : 'S';
  entry = {pid, static_cast<pid_t>(info.pbi_ppid), static_cast<pid_t>(info.pbi_pgid), state,
           static_cast<unsigned long long>(info.pbi_start_tvsec) * 1000000ULL + info.pbi_start_tvusec};
  return true;
}

HeldPipes held_pipes(pid_t pid, std::span<const ino_t> inodes, std::chrono::steady_clock::time_point) {
  HeldPipes found;
  const int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) {
    found.error = errno;
    return found;
  }
  // As with the pids, spare slots allow for descriptors opened between the two calls.
  std::vector<proc_fdinfo> fds(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
  const int filled = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
  unsigned& held = found.held;
  for (std::size_t i = 0; filled > 0 && i < static_cast<std::size_t>(filled) / sizeof(proc_fdinfo); ++i) {
    if (fds[i].proc_fdtype != PROX_FDTYPE_PIPE) continue;
    pipe_fdinfo pipe{};
    if (::proc_pidfdinfo(pid, fds[i].proc_fd, PROC_PIDFDPIPEINFO, &pipe, sizeof pipe) != sizeof pipe) continue;
    for (std::size_t k = 0; k < inodes.size(); ++k) {
      const auto inode = static_cast<std::uint64_t>(inodes[k]);
      // Comparing the peer's handle too finds a holder of either end. An inode of 0 is skipped so
      // that it cannot match a handle of 0. A match at k = 2 sets bit 4.
      if (inode != 0 && (pipe.pipeinfo.pipe_handle == inode || pipe.pipeinfo.pipe_peerhandle == inode)) held |= 1u << k;
    }
  }
  return found;
}

std::string shown_command_line(pid_t pid, std::size_t) {
  // Zeroed, so a failed proc_name leaves an empty name and the result shows "[]".
  char name[2 * MAXCOMLEN + 1] = {};
  ::proc_name(pid, name, sizeof name);
  return text::debug_form("[" + std::string(name) + "]");
}

}  // namespace proc
