#include "proc/live_work.hpp"

#include <algorithm>

#include "io/os.hpp"
#include "proc/watchdog.hpp"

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

void LiveWorkLock::add_group(pid_t group) {
  live_work().groups.push_back(group);
  watch_group(group);
}
void LiveWorkLock::remove_group(pid_t group) {
  erase_one(live_work().groups, group);
  unwatch_group(group);
}
void LiveWorkLock::add_directory(const std::string& path) { live_work().directories.push_back(path); }
void LiveWorkLock::add_outputs(std::span<const ino_t> inodes) {
  live_work().outputs.insert(live_work().outputs.end(), inodes.begin(), inodes.end());
}
void LiveWorkLock::remove_outputs(std::span<const ino_t> inodes) {
  for (const ino_t inode : inodes) erase_one(live_work().outputs, inode);
}
void LiveWorkLock::add_directory(const std::string& path, io::UniqueFd lock) {
  live_work().directories.push_back(path);
  live_work().locks.emplace_back(path, std::move(lock));
}
void LiveWorkLock::remove_directory(const std::string& path) {
  erase_one(live_work().directories, path);
  drop_lock(live_work(), path);
}

std::string lock_file_of(const std::string& directory) { return directory + std::string(LOCK_FILE_SUFFIX); }

void drop_lock(LiveWork& live, const std::string& directory) {
  const auto found = std::find_if(live.locks.begin(), live.locks.end(),
                                  [&](const auto& entry) { return entry.first == directory; });
  if (found == live.locks.end()) return;
  // Removed while the lock is held, before the directory goes: no other run can take it
  // for the lock of a dead run, and one that opened it before finds it gone by that name.
  io::remove_file(io::utf8_path(lock_file_of(directory)));
  live.locks.erase(found);
}

}  // namespace proc
