#include "proc/teardown.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "io/fd.hpp"
#include "io/remove_tree.hpp"
#include "io/notice.hpp"
#include "proc/backend.hpp"
#include "proc/case_runner.hpp"
#include "proc/child.hpp"
#include "proc/held_process.hpp"
#include "proc/procfs.hpp"
#include "proc/watchdog.hpp"

namespace proc {

namespace {

using Clock = std::chrono::steady_clock;

// How long one clean-up waits for the processes it killed to be reaped. SIGKILL ends a
// process within milliseconds unless it is stuck inside the kernel; such a one is left to the
// next clean-up rather than stalling this one.
constexpr auto REAP_PATIENCE = std::chrono::seconds(2);

// How long one clean-up reads the tree again for processes started meanwhile before it kills
// what it has stopped; what comes later is found by the next round.
constexpr auto SCAN_BUDGET = std::chrono::milliseconds(300);

thread_local bool ended_here = false;

// Removes `path` with its contents; what stayed after the last attempt. A process of a
// killed group may still be finishing a system call that creates an entry (SIGKILL takes
// effect when the call returns), which makes the last rmdir fail with ENOTEMPTY: only that
// is tried again, for a moment. Any other problem (a mount point, a file that may not be
// removed) stays what it is, at once.
std::optional<io::RemovalProblem> remove_tree_retrying_not_empty(const std::string& path) {
  constexpr int ATTEMPTS = 100;
  std::optional<io::RemovalProblem> problem = io::remove_tree(path);
  for (int attempt = 1; attempt < ATTEMPTS && problem && problem->error == std::errc::directory_not_empty; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    problem = io::remove_tree(path);
  }
  return problem;
}

// The one line that names what stayed of a sandbox: handed to the main thread with the
// case's result when a case removes its sandbox, written at once when the clean-up after an
// early end does.
std::string left_text(const std::string& path, const io::RemovalProblem& problem) {
  return "sandbox " + path + " was not removed whole: " + removal_text(problem);
}

using backend::has_children;

// Reaps `pid`, just killed, if it is a child of this process. Gives up at `deadline`;
// another clean-up tries again.
void reap_killed(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const pid_t rc = backend::reap_if_ended(pid);
    if (rc == pid || (rc < 0 && errno != EINTR)) return;
    if (rc == 0) {
      if (Clock::now() >= deadline) return;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
  }
}

// What the runs left behind: every process below this one but the live runs' leaders and the
// children it had before, with all they started in turn.
std::vector<ProcessEntry> left_behind(const LiveWork& live) {
  std::vector<pid_t> spared = live.groups;
  spared.insert(spared.end(), live.kept_children.begin(), live.kept_children.end());
  return descendants(process_table(), ::getpid(), spared);
}

// The held process of `pid` among `held`, or null.
const HeldProcess* held_as(const std::vector<HeldProcess>& held, pid_t pid) {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->entry().pid == pid) return &*it;
  }
  return nullptr;
}

// end_leftovers() with the registry lock held. The lock keeps a run that is being started
// out of the way: its leader is either not born yet or registered.
//
// Every process left behind is stopped before any is killed, and the tree is read again until
// no new one shows (for SCAN_BUDGET at most): a process that forks as fast as it can, or that
// replaces each child it loses, is caught whole, since a stopped process forks no more. Each
// is signalled through a HeldProcess, taken from the top of the tree down (a child is held
// only once its parent is), so that a pid read from /proc that has meanwhile gone to a
// process of someone else's is never signalled; one whose stop fails is not killed either.
// Then all of them are killed and this process's own children among them reaped; the
// orphans that a killed process leaves come to this process, and the next round finds them.
// Bounded by REAP_PATIENCE: what is still alive then is returned.
std::vector<ProcessEntry> end_leftovers_locked(const LiveWork& live) {
  if (!live.adopting) return {};
  const Clock::time_point deadline = Clock::now() + REAP_PATIENCE;
  const Clock::time_point scan_end = std::min(deadline, Clock::now() + SCAN_BUDGET);
  const pid_t self = ::getpid();
  std::vector<ProcessEntry> left;
  while (has_children()) {
    left = left_behind(live);
    if (left.empty()) return {};
    std::vector<HeldProcess> stopped;
    for (;;) {
      bool new_ones = false;
      for (const ProcessEntry& entry : left) {
        const HeldProcess* known = held_as(stopped, entry.pid);
        if (known != nullptr && known->entry().start == entry.start) continue;
        std::optional<HeldProcess> held = HeldProcess::hold(entry, held_as(stopped, entry.parent));
        if (!held || !held->signal(SIGSTOP)) continue;
        stopped.push_back(std::move(*held));
        new_ones = true;
      }
      if (!new_ones || Clock::now() >= scan_end) break;
      left = left_behind(live);
    }
    for (const HeldProcess& held : stopped) held.signal(SIGKILL);
    for (const HeldProcess& held : stopped) {
      if (held.entry().parent == self) reap_killed(held.entry().pid, deadline);
    }
    if (Clock::now() < deadline) continue;
    // Out of patience: what is still alive is named. Zombies are ended already; their
    // parents, once reaped, hand them over.
    left = left_behind(live);
    std::erase_if(left, [](const ProcessEntry& entry) { return entry.state == 'Z'; });
    return left;
  }
  return {};
}

// One line naming what a clean-up could not end, as a notice.
void name_survivors(const std::vector<ProcessEntry>& survivors) {
  if (survivors.empty()) return;
  std::string line = "could not end " + std::to_string(survivors.size()) +
                     (survivors.size() == 1 ? " process" : " processes") + " that runs of vrin left behind within " +
                     std::to_string(REAP_PATIENCE.count()) + " s: ";
  for (std::size_t i = 0; i < survivors.size(); ++i) {
    if (i > 0) line += ", ";
    line += "pid " + std::to_string(survivors[i].pid) + " " + shown_command_line(survivors[i].pid) + " (state " +
            survivors[i].state + ")";
  }
  io::add_notice(std::move(line));
}

}  // namespace

bool adopt_orphans() {
  bool adopted = false;
  {
    LiveWork& live = live_work();
    const std::lock_guard<std::mutex> hold(live.mutex);
    adopted = live.adopting;
    // Before this process adopts orphans, or the watchdog would be one of its children.
    if (!adopted) static_cast<void>(start_watchdog());
    if (!adopted && may_adopt_orphans() && backend::become_reaper()) {
      if (has_children()) {
        for (const ProcessEntry& entry : process_table()) {
          if (entry.parent == ::getpid()) live.kept_children.push_back(entry.pid);
        }
      }
      live.adopting = adopted = true;
    }
  }
  // What the system cannot contain is said once per process.
  static std::once_flag told;
  std::call_once(told, [] {
    if (std::string weaker = backend::weaker_containment("vrin"); !weaker.empty()) io::add_notice(std::move(weaker));
  });
  return adopted;
}

void end_holders(std::span<const ino_t> inodes) {
  if (!names_pipe_holders()) return;
  const pid_t self = ::getpid();
  for (const ProcessEntry& entry : process_table()) {
    if (entry.pid != self && held_pipes(entry.pid, inodes).held != 0) ::kill(entry.pid, SIGKILL);
  }
}

bool adopting_orphans() {
  LiveWork& live = live_work();
  const std::lock_guard<std::mutex> hold(live.mutex);
  return live.adopting;
}

void remove_sandbox(const std::string& path) {
  drop_lock(live_work(), path);
  if (const std::optional<io::RemovalProblem> problem = io::remove_tree(path)) {
    io::add_notice(left_text(path, *problem));
  }
}

void end_leftovers() {
  LiveWork& live = live_work();
  std::vector<ProcessEntry> survivors;
  {
    const std::lock_guard<std::mutex> hold(live.mutex);
    survivors = end_leftovers_locked(live);
  }
  name_survivors(survivors);
}

void end_live_work() {
  if (ended_here) return;
  LiveWork& live = live_work();
  live.mutex.lock();  // released never: see LiveWorkLock
  ended_here = true;
  // Runs first, each leader with its group, so no process of a run writes into a directory
  // while it is removed; then what the runs left outside their groups, which their leaders'
  // ends have handed to this process. Each leader is awaited (not reaped: its thread does
  // that) so that its last system call is over, but not beyond REAP_PATIENCE in all.
  for (const pid_t group : live.groups) kill_child(group);
  const Clock::time_point deadline = Clock::now() + REAP_PATIENCE;
  for (const pid_t group : live.groups) {
    int error = 0;
    static_cast<void>(await_exit(group, deadline, error));
    backend::await_group_end(group, deadline);
  }
  if (!live.outputs.empty()) end_holders(live.outputs);
  name_survivors(end_leftovers_locked(live));
  for (const std::string& path : live.directories) {
    drop_lock(live, path);
    if (const std::optional<io::RemovalProblem> problem = remove_tree_retrying_not_empty(path)) {
      io::add_notice(left_text(path, *problem));
    }
  }
  for (const pid_t group : live.groups) unwatch_group(group);
  live.groups.clear();
  live.directories.clear();
}

}  // namespace proc
