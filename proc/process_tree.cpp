// The process tree as any process table shows it (proc/procfs.hpp).
#include <algorithm>
#include <unordered_map>

#include "proc/procfs.hpp"

namespace proc {

std::vector<ProcessEntry> descendants(const std::vector<ProcessEntry>& table, pid_t root, std::span<const pid_t> pruned) {
  std::unordered_multimap<pid_t, const ProcessEntry*> children;
  for (const ProcessEntry& entry : table) children.emplace(entry.parent, &entry);
  std::vector<ProcessEntry> found;
  std::vector<pid_t> parents = {root};
  // Breadth first: each round adds the children of the last; a pid listed twice (a table read
  // while processes came and went) is taken once.
  while (!parents.empty()) {
    std::vector<pid_t> next;
    for (const pid_t parent : parents) {
      const auto [first, last] = children.equal_range(parent);
      for (auto it = first; it != last; ++it) {
        const ProcessEntry& child = *it->second;
        if (child.pid == root || std::find(pruned.begin(), pruned.end(), child.pid) != pruned.end()) continue;
        if (std::any_of(found.begin(), found.end(), [&](const ProcessEntry& e) { return e.pid == child.pid; })) continue;
        found.push_back(child);
        next.push_back(child.pid);
      }
    }
    parents = std::move(next);
  }
  return found;
}
}  // namespace proc
