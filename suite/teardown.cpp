#include "suite/teardown.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "io/remove_tree.hpp"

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

// Waits, without reaping, until the leader of `group` has ended, so that its last system
// call is over before its directory is removed. A leader that is not this process's child
// (or already reaped by the thread that started it) returns at once.
void await_leader(pid_t group) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Removes `path` with its contents. A process of a killed group may still be finishing a
// system call that creates an entry (SIGKILL takes effect when the call returns), which makes
// the last rmdir fail: try again for a moment.
void remove_tree(const std::string& path) {
  constexpr int ATTEMPTS = 100;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    if (!io::remove_tree(path)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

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
  for (const pid_t group : live.groups) await_leader(group);
  for (const std::string& path : live.directories) remove_tree(path);
  live.groups.clear();
  live.directories.clear();
}

}  // namespace suite
