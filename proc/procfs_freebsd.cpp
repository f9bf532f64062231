// FreeBSD: the process table and command lines from sysctl (KERN_PROC_PROC, KERN_PROC_ARGS).
// Which process holds a pipe is not looked up: holders of vrin's outputs go unnamed, and the
// reaper (proc/reaper_freebsd.cpp) ends them. Written against sysctl(3) and <sys/user.h>;
// not built on this project's CI.
#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/user.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "proc/procfs.hpp"
#include "text/debug_form.hpp"

namespace proc {

std::vector<ProcessEntry> process_table(int* error) {
  std::vector<ProcessEntry> table;
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PROC};
  std::size_t bytes = 0;
  if (::sysctl(query, 3, nullptr, &bytes, nullptr, 0) != 0) {
    if (error != nullptr) *error = errno;
    return table;
  }
  std::vector<kinfo_proc> procs(bytes / sizeof(kinfo_proc) + 64);
  bytes = procs.size() * sizeof(kinfo_proc);
  if (::sysctl(query, 3, procs.data(), &bytes, nullptr, 0) != 0) return table;
  for (std::size_t i = 0; i < bytes / sizeof(kinfo_proc); ++i) {
    const kinfo_proc& p = procs[i];
    const char state = p.ki_stat == SZOMB ? 'Z' : p.ki_stat == SSTOP ? 'T' : 'S';
    table.push_back({p.ki_pid, p.ki_ppid, p.ki_pgid, state,
                     static_cast<unsigned long long>(p.ki_start.tv_sec) * 1000000ULL + p.ki_start.tv_usec});
  }
  return table;
}

bool names_pipe_holders() { return false; }

bool read_entry(pid_t pid, ProcessEntry& entry) {
  for (const ProcessEntry& seen : process_table()) {
    if (seen.pid == pid) {
      entry = seen;
      return true;
    }
  }
  return false;
}

HeldPipes held_pipes(pid_t, std::span<const ino_t>, std::chrono::steady_clock::time_point) { return {}; }

std::string shown_command_line(pid_t pid, std::size_t limit) {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_ARGS, pid};
  std::string line(4096, '\0');
  std::size_t bytes = line.size();
  if (::sysctl(query, 4, line.data(), &bytes, nullptr, 0) != 0) bytes = 0;
  line.resize(bytes);
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  if (line.size() > limit) line.resize(limit);
  return text::debug_form(line.empty() ? "[?]" : line);
}

}  // namespace proc
