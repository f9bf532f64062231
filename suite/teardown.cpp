#include "suite/teardown.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "io/fd.hpp"
#include "io/file.hpp"
#include "io/remove_tree.hpp"

namespace suite {

namespace {

using Clock = std::chrono::steady_clock;

// How long one clean-up waits for the processes it killed to be reaped. SIGKILL ends a
// process within milliseconds unless it is stuck inside the kernel; such a one is left to the
// next clean-up rather than stalling this one.
constexpr auto REAP_PATIENCE = std::chrono::seconds(2);

struct Registry {
  std::mutex mutex;
  std::vector<pid_t> groups;
  std::vector<std::string> directories;
  bool adopting = false;            // adopt_orphans() succeeded
  std::vector<pid_t> kept_children;  // children the process had before, never touched
};

// Never destroyed: threads may still block on the lock while the process exits.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

thread_local bool ended_here = false;

template <typename T>
bool contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

template <typename T>
void erase_one(std::vector<T>& items, const T& item) {
  const auto found = std::find(items.begin(), items.end(), item);
  if (found != items.end()) items.erase(found);
}

// Waits, without reaping, until the leader of `group` has ended, so that its last system
// call is over before its directory is removed. A leader that is not this process's child
// (or already reaped by the thread that started it) returns at once.
void await_leader(pid_t group) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Removes `path` with its contents; what stayed after the last attempt. A process of a
// killed group may still be finishing a system call that creates an entry (SIGKILL takes
// effect when the call returns), which makes the last rmdir fail: try again for a moment.
std::optional<io::RemovalProblem> remove_tree(const std::string& path) {
  constexpr int ATTEMPTS = 100;
  std::optional<io::RemovalProblem> problem;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    problem = io::remove_tree(path);
    if (!problem) return problem;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return problem;
}

// The one line that names a sandbox the clean-up could not remove whole. Written here, on
// the suite's standard error, since no case is left to carry it: the clean-up runs when
// the run ends early. Nothing more can be told when standard error itself fails.
void warn_left(const std::string& path, const io::RemovalProblem& problem) {
  (void)io::write_all(STDERR_FILENO,
                      "warning: sandbox " + path + " was not removed whole: " + io::describe(problem) + "\n");
}

// True when the process has a child of any kind, live or not; reaps nothing. __WALL counts
// children that were cloned without SIGCHLD too.
bool has_children() {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0) return true;
    if (errno != EINTR) return errno != ECHILD;
  }
}

// A file of /proc, whole (a cut list could end in a fragment of a pid); empty when it cannot
// be read.
std::string read_proc_file(const std::string& path) { return io::read_file(path).value_or(std::string()); }

void append_pids(std::string_view text, std::vector<pid_t>& pids) {
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return;
    text.remove_prefix(start);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc()) return;
    pids.push_back(pid);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
}

// The directory's entries that are numbers: pids, or thread ids.
std::vector<pid_t> numbered_entries(const char* directory) {
  std::vector<pid_t> numbers;
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return numbers;
  while (const dirent* entry = ::readdir(dir)) append_pids(entry->d_name, numbers);
  ::closedir(dir);
  return numbers;
}

// The children of this process. The kernel lists each thread's children in
// /proc/self/task/TID/children where it keeps such lists; elsewhere every process's stat
// names its parent. An orphan that came back to this process hangs on one of its threads,
// and a run's leader on the thread that started it: every thread is looked at.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  const auto children_list = [](pid_t thread) { return "/proc/self/task/" + std::to_string(thread) + "/children"; };
  if (::access(children_list(self).c_str(), R_OK) == 0) {
    for (const pid_t thread : numbered_entries("/proc/self/task")) append_pids(read_proc_file(children_list(thread)), found);
    return found;
  }
  for (const pid_t pid : numbered_entries("/proc")) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // "PID (COMM) STATE PPID ...": the command may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    pid_t parent = 0;
    const char* first = stat.data() + close + 4;
    std::from_chars(first, stat.data() + stat.size(), parent);
    if (parent == self) found.push_back(pid);
  }
  return found;
}

// Reaps `pid`, just killed. Gives up at `deadline`; another clean-up tries again.
void reap_killed(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const pid_t rc = ::waitpid(pid, nullptr, WNOHANG | __WALL);
    if (rc == pid || (rc < 0 && errno != EINTR)) return;
    if (rc == 0) {
      if (Clock::now() >= deadline) return;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
  }
}

// end_leftovers() with the registry lock held. The lock keeps a run that is being started
// out of the way: its leader is either not born yet or registered.
void end_leftovers_locked(const Registry& live) {
  if (!live.adopting) return;
  const Clock::time_point deadline = Clock::now() + REAP_PATIENCE;
  while (has_children()) {
    std::vector<pid_t> left;
    for (const pid_t child : children()) {
      if (!contains(live.groups, child) && !contains(live.kept_children, child)) left.push_back(child);
    }
    if (left.empty()) return;
    for (const pid_t child : left) ::kill(child, SIGKILL);
    // Once a killed process is reaped, its own children have come to this process: the
    // next round finds them.
    for (const pid_t child : left) reap_killed(child, deadline);
    if (Clock::now() >= deadline) return;
  }
}

}  // namespace

LiveWorkLock::LiveWorkLock() : hold_(registry().mutex) {}

void LiveWorkLock::add_group(pid_t group) { registry().groups.push_back(group); }
void LiveWorkLock::remove_group(pid_t group) { erase_one(registry().groups, group); }
void LiveWorkLock::add_directory(const std::string& path) { registry().directories.push_back(path); }
void LiveWorkLock::remove_directory(const std::string& path) { erase_one(registry().directories, path); }

bool adopt_orphans() {
  Registry& live = registry();
  const std::lock_guard<std::mutex> hold(live.mutex);
  if (live.adopting) return true;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return false;
  if (has_children()) live.kept_children = children();
  live.adopting = true;
  return true;
}

void end_leftovers() {
  Registry& live = registry();
  const std::lock_guard<std::mutex> hold(live.mutex);
  end_leftovers_locked(live);
}

void end_live_work() {
  if (ended_here) return;
  Registry& live = registry();
  live.mutex.lock();  // released never: see LiveWorkLock
  ended_here = true;
  // Groups first, so no process of a run writes into a directory while it is removed; then
  // what the runs left outside their groups, which their leaders' ends have handed to this
  // process.
  for (const pid_t group : live.groups) ::kill(-group, SIGKILL);
  for (const pid_t group : live.groups) await_leader(group);
  end_leftovers_locked(live);
  for (const std::string& path : live.directories) {
    if (const std::optional<io::RemovalProblem> problem = remove_tree(path)) warn_left(path, *problem);
  }
  live.groups.clear();
  live.directories.clear();
}

}  // namespace suite
