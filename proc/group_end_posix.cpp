// The posix backend waits for a killed group to empty through the process table, where the
// system offers one (macOS, FreeBSD), before the leader is reaped.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "proc/backend.hpp"
#include "proc/procfs.hpp"

namespace proc::backend {

namespace {

// Members of `group` other than its leader that are not zombies (a zombie has ended; its
// parent or the system's reaper takes it).
bool others_live(const std::vector<ProcessEntry>& table, pid_t group) {
  return std::any_of(table.begin(), table.end(), [group](const ProcessEntry& entry) {
    return entry.group == group && entry.pid != group && entry.state != 'Z';
  });
}

}  // namespace

void await_group_end(pid_t group, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::microseconds(200);
  for (int rounds = 0;; ++rounds) {
    int error = 0;
    const std::vector<ProcessEntry> table = process_table(&error);
    if (error != 0) {
      // No table: two more kills, a moment apart, are what can be done.
      if (rounds >= 2) return;
    } else if (!others_live(table, group)) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    ::kill(-group, SIGKILL);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

}  // namespace proc::backend
