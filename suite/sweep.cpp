#include "suite/sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/fd.hpp"
#include "io/notice.hpp"
#include "io/remove_tree.hpp"
#include "io/temp_dir.hpp"
#include "io/tree_walk.hpp"
#include "proc/live_work.hpp"
#include "proc/teardown.hpp"
#include "suite/fixture.hpp"

namespace suite {

namespace {

// "42 s", "5 min", "3 h 12 min", "2 d 4 h".
std::string age_text(long long seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + " s";
  const long long minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long long hours = minutes / 60;
  if (hours < 24) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
  return std::to_string(hours / 24) + " d " + std::to_string(hours % 24) + " h";
}

// Whether `name` in `dir` lies on the mount of `dir` itself, compared as remove_tree
// compares mounts (io/tree_walk.hpp); false when it cannot be told.
bool on_mount_of(int dir, const char* name) {
  io::TreeNode top;
  io::TreeNode node;
  if (io::look_self(dir, top) != 0 || io::look_at(dir, name, AT_SYMLINK_NOFOLLOW, node) != 0) return false;
  return node.on_mount_of(top);
}

// One lock file, `name` in `dir` (the temporary directory `base`): its sandbox removed when
// its run has ended, then the lock file itself.
void sweep_one(int dir, const std::string& base, const std::string& name) {
  const io::UniqueFd lock(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!lock || ::fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) return;
  // Held: a live run, in any process.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
  // The file under that name still the one locked: another sweep did not remove it meanwhile,
  // nor did a new run make a new one in its place.
  struct stat named {};
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return;
  }
  char text[256];
  ssize_t got = 0;
  do {
    got = ::pread(lock.get(), text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  // Empty: a run made it a moment ago and has not locked it yet. Anything else but the
  // suite's record: not the suite's.
  if (got <= 0 || !std::string_view(text, static_cast<std::size_t>(got)).starts_with(SANDBOX_LOCK_RECORD)) return;
  const bool kept = std::string_view(text, static_cast<std::size_t>(got)).find("\nkeep\n") != std::string_view::npos;

  const std::string sandbox_name = name.substr(0, name.size() - proc::LOCK_FILE_SUFFIX.size());
  const std::string sandbox = (std::filesystem::path(base) / sandbox_name).string();
  struct stat found {};
  const bool exists = ::fstatat(dir, sandbox_name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && found.st_uid != ::geteuid()) return;
  if (exists && !kept) {
    const std::string what = "the sandbox " + sandbox + " of a run that ended without removing it, made " +
                             age_text(static_cast<long long>(std::time(nullptr)) - opened.st_mtime) + " ago";
    // remove_tree keeps to the mount of the path it is given: one that is itself a mount
    // point is left as the mount points beneath it are.
    std::optional<io::RemovalProblem> problem;
    if (S_ISDIR(found.st_mode) && !on_mount_of(dir, sandbox_name.c_str())) {
      problem = io::RemovalProblem{.path = sandbox, .error = {}, .mount_point = true};
    } else {
      problem = io::remove_tree(sandbox);
    }
    io::add_notice(problem ? what + ", was not removed whole: " + proc::removal_text(*problem) : "removed " + what);
  }
  ::unlinkat(dir, name.c_str(), 0);
}

}  // namespace

void sweep_dead_sandboxes() {
  const std::string base = io::temp_directory();
  const io::UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  std::vector<std::string> locks;
  {
    const int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (listing == nullptr) {
      if (copy >= 0) ::close(copy);
      return;
    }
    while (const dirent* entry = ::readdir(listing)) {
      if (is_sandbox_lock_name(entry->d_name)) locks.emplace_back(entry->d_name);
    }
    ::closedir(listing);
  }
  for (const std::string& name : locks) sweep_one(dir.get(), base, name);
}

}  // namespace suite
