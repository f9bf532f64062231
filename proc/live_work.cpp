#include "proc/live_work.hpp"

#include <algorithm>

namespace proc {

namespace {

template <typename T>
void erase_one(std::vector<T>& items, const T& item) {
  const auto found = std::find(items.begin(), items.end(), item);
  if (found != items.end()) items.erase(found);
}

}  // namespace

LiveWork& live_work() {
  static LiveWork* const instance = new LiveWork;
  return *instance;
}

LiveWorkLock::LiveWorkLock() : hold_(live_work().mutex) {}

void LiveWorkLock::add_group(pid_t group) { live_work().groups.push_back(group); }
void LiveWorkLock::remove_group(pid_t group) { erase_one(live_work().groups, group); }
void LiveWorkLock::add_directory(const std::string& path) { live_work().directories.push_back(path); }
void LiveWorkLock::remove_directory(const std::string& path) { erase_one(live_work().directories, path); }
void LiveWorkLock::add_outputs(std::span<const ino_t> inodes) {
  live_work().outputs.insert(live_work().outputs.end(), inodes.begin(), inodes.end());
}
void LiveWorkLock::remove_outputs(std::span<const ino_t> inodes) {
  for (const ino_t inode : inodes) erase_one(live_work().outputs, inode);
}

}  // namespace proc
