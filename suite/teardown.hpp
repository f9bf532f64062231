#pragma once
// What a run has outside this process while cases are in flight: the process groups of
// live runs of vrin and the live Sandbox directories. When a run ends early (a signal,
// fail-fast, an output error, a failure on the main thread), end_live_work() ends them all.
#include <sys/types.h>

#include <mutex>
#include <string>

namespace suite {

// Holds the registry lock for as long as it lives. Take it around creating a process group
// or a directory and registering it, and around removing one and unregistering it, so
// that end_live_work() sees either nothing or something it can end. Once end_live_work()
// has run, taking the lock blocks for good: the process is about to end, and nothing may
// be created after the clean-up.
class LiveWorkLock {
 public:
  LiveWorkLock();
  LiveWorkLock(const LiveWorkLock&) = delete;
  LiveWorkLock& operator=(const LiveWorkLock&) = delete;

  // Each requires the lock to be held by this object.
  void add_group(pid_t group);
  void remove_group(pid_t group);
  void add_directory(const std::string& path);
  void remove_directory(const std::string& path);

 private:
  std::unique_lock<std::mutex> hold_;
};

// Sends SIGKILL to every registered process group, waits (without reaping) until each group
// leader that is a child of this process has ended, and removes every registered directory
// with its contents, then keeps the registry locked for good. Safe from any thread and
// more than once; a second caller on another thread blocks until the process ends, a
// second call on the same thread returns at once. Not async-signal-safe: call it from a
// thread that received the signal through sigwait, not from a handler.
void end_live_work();

}  // namespace suite
