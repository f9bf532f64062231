#include "suite/teardown.hpp"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace suite {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<pid_t> groups;
  std::vector<std::string> directories;
};

// Never destroyed: threads may still block on the lock while the process exits.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

thread_local bool ended_here = false;

template <typename T>
void erase_one(std::vector<T>& items, const T& item) {
  const auto found = std::find(items.begin(), items.end(), item);
  if (found != items.end()) items.erase(found);
}

}  // namespace

LiveWorkLock::LiveWorkLock() : hold_(registry().mutex) {}

void LiveWorkLock::add_group(pid_t group) { registry().groups.push_back(group); }
void LiveWorkLock::remove_group(pid_t group) { erase_one(registry().groups, group); }
void LiveWorkLock::add_directory(const std::string& path) { registry().directories.push_back(path); }
void LiveWorkLock::remove_directory(const std::string& path) { erase_one(registry().directories, path); }

void end_live_work() {
  if (ended_here) return;
  Registry& live = registry();
  live.mutex.lock();  // released never: see LiveWorkLock
  ended_here = true;
  // Groups first, so no process of a run writes into a directory while it is removed.
  for (const pid_t group : live.groups) ::kill(-group, SIGKILL);
  for (const std::string& path : live.directories) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  live.groups.clear();
  live.directories.clear();
}

}  // namespace suite
