#pragma once
// The registry of what a run has outside this process while cases are in flight: the
// process groups of live runs of vrin and the live Sandbox directories, behind one lock.
// Starting a run (proc/child.hpp) and creating a sandbox register here; the clean-up
// (proc/teardown.hpp) reads the registry to end them all.
#include <sys/types.h>

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/fd.hpp"

namespace proc {

// Holds the registry lock for as long as it lives. Take it around creating a process group
// or a directory and registering it, and around removing one and unregistering it, so
// that end_live_work() and end_leftovers() see either nothing or something they can end.
// Once end_live_work() has run, taking the lock blocks for good: the process is about to
// end, and nothing may be created after the clean-up.
class LiveWorkLock {
 public:
  LiveWorkLock();
  LiveWorkLock(const LiveWorkLock&) = delete;
  LiveWorkLock& operator=(const LiveWorkLock&) = delete;

  // Each requires the lock to be held by this object.
  void add_group(pid_t group);
  void remove_group(pid_t group);
  void add_directory(const std::string& path);
  // With the descriptor of its lock file (lock_file_of), which holds an exclusive flock while
  // the directory is live: other runs see that it is.
  void add_directory(const std::string& path, io::UniqueFd lock);
  // Removes the directory's lock file, if it has one, and lets go of its lock.
  void remove_directory(const std::string& path);
  // The pipes (by inode) of a live run's outputs, registered only where no reaper adopts
  // what detaches from the run's group: the clean-up then ends whoever holds them.
  void add_outputs(std::span<const ino_t> inodes);
  void remove_outputs(std::span<const ino_t> inodes);

 private:
  std::unique_lock<std::mutex> hold_;
};

// The registry itself, for the clean-up: read and change it only with the lock held
// (LiveWorkLock, or its mutex taken directly). Never destroyed: threads may still block on
// the lock while the process exits.
struct LiveWork {
  std::mutex mutex;
  std::vector<pid_t> groups;
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, io::UniqueFd>> locks;  // by directory
  bool adopting = false;             // adopt_orphans() succeeded
  std::vector<pid_t> kept_children;  // children the process had before, never touched
  std::vector<ino_t> outputs;        // without a reaper: the live runs' output pipes
};
LiveWork& live_work();

// The lock file of a live directory: beside it, its path with ".lock" appended.
inline constexpr std::string_view LOCK_FILE_SUFFIX = ".lock";
std::string lock_file_of(const std::string& directory);

// Removes the lock file of `directory` and lets go of its lock, with the registry lock held.
void drop_lock(LiveWork& live, const std::string& directory);

}  // namespace proc
