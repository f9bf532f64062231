#include "io/remove_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "io/fd.hpp"
#include "io/os.hpp"
#include "io/tree_walk.hpp"

namespace io {

namespace {

// Listing a directory needs read permission; removing its entries needs write and search.
constexpr mode_t OWNER_ALL = S_IRWXU;

// A directory opened to be listed, and one opened only to reach or remove entries in it
// (io/tree_walk.hpp: on Linux one that needs no permission on it).
constexpr int LIST_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const int PASS_FLAGS = PASSAGE_FLAGS | O_NOFOLLOW;

// An open that finds no descriptor free waits for one this many times, 1 ms the first time
// and twice as long each next time: a quarter of a second in all. Another thread's
// descriptor may be closed meanwhile; a process whose limit is simply reached never gets
// one, and the walk then stops waiting until an open succeeds again.
constexpr int DESCRIPTOR_WAITS = 8;
constexpr auto FIRST_WAIT = std::chrono::milliseconds(1);

// An entry that is found changed each time the walk looks again (a directory swapped for
// another, or for a link) is left after this many looks.
constexpr int LOOKS = 3;

// The walk starts again from the top when it cannot find its way back up to a directory it
// has been through, at most this many times.
constexpr int RESTARTS = 3;

// What statx tells of an entry (io/tree_walk.hpp), the walk's and the removal's alike.
using Node = TreeNode;

// One removal. The position in the tree is the stack of frames, one per directory from the
// top down to the one being emptied, each with the names still to visit in it; only the
// last one is open. Going down opens the next directory from it; going back up opens ".."
// and checks that it is the directory the frame says, and when it is not (the directory
// was moved meanwhile) or cannot be opened, walks down again from the top, name by name.
// Every directory entered is checked to be the one that was looked at, on the top's own
// mount, so a directory swapped for a link, for another directory or for a mount point is
// never entered.
class Walk {
 public:
  Walk(std::string shown, std::string holder_path, std::string name)
      : shown_(std::move(shown)), holder_path_(std::move(holder_path)), name_(std::move(name)) {}

  std::optional<RemovalProblem> run() {
    for (int restart = 0; restart <= RESTARTS; ++restart) {
      // What a walk that lost its way noted may be gone by now; what stays is met again.
      first_.reset();
      if (walk()) break;
    }
    return std::move(first_);
  }

 private:
  struct Frame {
    std::string name;  // in the directory above; the top's is the last component of its path
    Node node;
    std::vector<std::string> names;  // read when the directory was entered
    std::size_t next = 0;
  };

  enum class Entered { yes, no, changed };

  // One walk from the top; false when it lost its way back up.
  bool walk() {
    frames_.clear();
    current_.reset();
    const int holder = holder_fd();
    if (holder < 0) {
      note(shown_, errno);
      return true;
    }
    if (!enter_top(holder)) return true;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next < frame.names.size()) {
        // Moved out: visiting may push a frame, which moves the one referred to here.
        const std::string name = std::move(frame.names[frame.next++]);
        visit(name);
      } else if (!leave()) {
        return false;
      }
    }
    return true;
  }

  // Removes the top when it is no directory, or enters it; false when there is nothing more
  // to do (it is gone, or a problem is noted).
  bool enter_top(int holder) {
    for (int looks = 0; looks < LOOKS; ++looks) {
      Node top;
      if (const int error = look_at(holder, name_.c_str(), AT_SYMLINK_NOFOLLOW, top)) {
        note(shown_, error);
        return false;
      }
      if (!top.is_directory()) {
        // Files, links, sockets, pipes and devices: unlinking needs only the holder's
        // permissions.
        if (::unlinkat(holder, name_.c_str(), 0) == 0) return false;
        if (errno == EISDIR) continue;
        note(shown_, errno);
        return false;
      }
      // The top's mount is the tree's: nothing on another is touched.
      top_ = top;
      switch (enter(holder, name_, top)) {
        case Entered::yes: return true;
        case Entered::no: return false;
        case Entered::changed: continue;
      }
    }
    note(shown_, ESTALE);
    return false;
  }

  // Removes the entry `name` of the current directory, entering it when it is a directory.
  void visit(const std::string& name) {
    for (int looks = 0; looks < LOOKS; ++looks) {
      Node node;
      if (const int error = look_at(current_.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, node)) {
        note_at(name, error);
        return;
      }
      if (!on_tree_mount(node)) {
        if (!first_) first_ = RemovalProblem{path_to(name), {}, true};
        return;
      }
      if (!node.is_directory()) {
        if (::unlinkat(current_.get(), name.c_str(), 0) == 0) return;
        // A directory in its place by now: look again.
        if (errno == EISDIR) continue;
        note_at(name, errno);
        return;
      }
      if (enter(current_.get(), name, node) != Entered::changed) return;
    }
    note_at(name, ESTALE);
  }

  // Opens the directory `name` in `parent`, looked at as `node`, giving it u+rwx first when
  // its owner lacks any of them, reads its names and makes it the current directory.
  Entered enter(int parent, const std::string& name, const Node& node) {
    UniqueFd dir(open_at(parent, name.c_str(), LIST_FLAGS));
    if (!dir && errno == EACCES) {
      // Not readable: no descriptor to change it through, so change it by name. A link put
      // in its place meanwhile is not followed: fchmodat with AT_SYMLINK_NOFOLLOW refuses it.
      const int changed = retrying(parent, [&] {
        return ::fchmodat(parent, name.c_str(), (node.mode & 07777) | OWNER_ALL, AT_SYMLINK_NOFOLLOW);
      });
      if (changed != 0) {
        note_at(name, errno);
        return Entered::no;
      }
      dir.reset(open_at(parent, name.c_str(), LIST_FLAGS));
    }
    if (!dir) {
      // ELOOP: a link in its place by now (O_NOFOLLOW); ENOTDIR: a file.
      if (errno == ELOOP || errno == ENOTDIR) return Entered::changed;
      note_at(name, errno);
      return Entered::no;
    }
    Node opened;
    if (const int error = look_self(dir.get(), opened)) {
      note_at(name, error);
      return Entered::no;
    }
    if (!opened.same_as(node) || !on_tree_mount(opened)) return Entered::changed;
    // What was opened may differ in mode from what was looked at: its own mode counts.
    if ((opened.mode & OWNER_ALL) != OWNER_ALL && ::fchmod(dir.get(), (opened.mode & 07777) | OWNER_ALL) != 0) {
      note_at(name, errno);
    }
    std::vector<std::string> names = read_names(dir.get(), name);
    frames_.push_back(Frame{name, opened, std::move(names), 0});
    current_ = std::move(dir);
    return Entered::yes;
  }

  // The current directory is empty, or holds only what could not go: back up to its
  // parent, and remove it there. False when the parent cannot be found again.
  bool leave() {
    const std::string name = std::move(frames_.back().name);
    frames_.pop_back();
    if (frames_.empty()) {
      current_.reset();
      const int holder = holder_fd();
      if (holder < 0) {
        note(shown_, errno);
      } else if (::unlinkat(holder, name_.c_str(), AT_REMOVEDIR) != 0) {
        note(shown_, errno);
      }
      return true;
    }
    UniqueFd parent(open_at(current_.get(), "..", PASSAGE_FLAGS));
    Node node;
    if (!parent || look_self(parent.get(), node) != 0 || !node.same_as(frames_.back().node)) {
      parent.reset();
      current_.reset();
      parent = reopen();
      if (!parent) return false;
    }
    current_ = std::move(parent);
    if (::unlinkat(current_.get(), name.c_str(), AT_REMOVEDIR) != 0) note_at(name, errno);
    return true;
  }

  // The directory of the last frame, reached from the holder name by name, each checked
  // to be the directory its frame says; noted and empty when one is not.
  UniqueFd reopen() {
    const int holder = holder_fd();
    if (holder < 0) {
      note(shown_, errno);
      return {};
    }
    UniqueFd dir;
    for (std::size_t depth = 0; depth < frames_.size(); ++depth) {
      const int from = depth == 0 ? holder : dir.get();
      UniqueFd next(open_at(from, frames_[depth].name.c_str(), PASS_FLAGS));
      Node node;
      int error = next ? look_self(next.get(), node) : errno;
      if (error == 0 && !node.same_as(frames_[depth].node)) error = ESTALE;
      if (error != 0) {
        if (!first_ && error != ENOENT) first_ = RemovalProblem{path_of_frames(depth + 1), make_error(error)};
        return {};
      }
      dir = std::move(next);
    }
    return dir;
  }

  // Every name in the open directory `dir` (named `name` in the current directory) but
  // "." and "..". Read whole before anything is removed, so the listing never sees the
  // directory change under it, and so that nothing of it stays open once the walk goes on.
  std::vector<std::string> read_names(int dir, const std::string& name) {
    std::vector<std::string> names;
    // Where listing needs a descriptor of its own, it may wait for one as an open does.
    const int listed = retrying(dir, [&] {
      errno = io::read_names(dir, listing_, names);
      return errno == 0 ? 0 : -1;
    });
    if (listed != 0) note_at(name, errno);
    return names;
  }

  bool on_tree_mount(const Node& node) const { return node.on_mount_of(top_); }

  // The directory that holds the tree, opened again by its path when it was let go of.
  // -1 with errno when it cannot be opened, or ESTALE when it is another directory by now.
  int holder_fd() {
    if (holder_) return holder_.get();
    holder_.reset(retrying(-1, [&] { return ::open(holder_path_.c_str(), PASSAGE_FLAGS); }));
    if (!holder_) return -1;
    Node node;
    if (const int error = look_self(holder_.get(), node)) {
      holder_.reset();
      errno = error;
      return -1;
    }
    if (holder_node_ && !node.same_as(*holder_node_)) {
      holder_.reset();
      errno = ESTALE;
      return -1;
    }
    holder_node_ = node;
    return holder_.get();
  }

  int open_at(int dir, const char* name, int flags) {
    return retrying(dir, [&] { return ::openat(dir, name, flags); });
  }

  // `call()` (an open, or a call that needs a descriptor for a moment), again while it
  // fails for want of a descriptor: first after letting go of the holder unless `dir` is
  // the holder, then after waits, as DESCRIPTOR_WAITS says. Its result, errno kept.
  template <typename Call>
  int retrying(int dir, Call call) {
    auto wait = FIRST_WAIT;
    for (int waits = 0;;) {
      const int result = call();
      if (result >= 0) {
        starved_ = false;
        return result;
      }
      const int error = errno;
      if (error != EMFILE && error != ENFILE) return result;
      if (holder_ && holder_.get() != dir) {
        holder_.reset();
        continue;
      }
      if (starved_ || waits == DESCRIPTOR_WAITS) {
        starved_ = true;
        errno = error;
        return result;
      }
      std::this_thread::sleep_for(wait);
      wait *= 2;
      ++waits;
    }
  }

  static std::error_code make_error(int code) { return std::error_code(code, std::generic_category()); }

  // Keeps the first problem. An entry that is already gone (removed by someone else
  // meanwhile) is what the walk wanted anyway.
  void note(const std::string& path, int code) {
    if (!first_ && code != ENOENT) first_ = RemovalProblem{path, make_error(code)};
  }
  void note_at(const std::string& name, int code) {
    if (!first_ && code != ENOENT) first_ = RemovalProblem{path_to(name), make_error(code)};
  }

  // The path of the directory of frame `count - 1`, as the caller named the top.
  std::string path_of_frames(std::size_t count) const {
    std::string path = shown_;
    for (std::size_t depth = 1; depth < count; ++depth) {
      path += '/';
      path += frames_[depth].name;
    }
    return path;
  }

  // The path of `name` in the current directory; the top's own when no frame is open yet.
  std::string path_to(const std::string& name) const {
    if (frames_.empty()) return shown_;
    std::string path = path_of_frames(frames_.size());
    path += '/';
    path += name;
    return path;
  }

  const std::string shown_;
  const std::string holder_path_;
  const std::string name_;
  UniqueFd holder_;
  std::optional<Node> holder_node_;
  Node top_;
  std::vector<Frame> frames_;
  UniqueFd current_;
  std::vector<char> listing_;
  bool starved_ = false;
  std::optional<RemovalProblem> first_;
};

}  // namespace

RemovalDescription describe(const RemovalProblem& problem) {
  if (problem.mount_point) return {problem.path, "is a mount point, left alone"};
  const int code = problem.error.value();
  return {problem.path, system_message(code) + " (os error " + std::to_string(code) + ")"};
}

std::optional<RemovalProblem> remove_tree(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return RemovalProblem{path, std::make_error_code(std::errc::invalid_argument)};
  }
  // The directory that holds the tree is the caller's choice and may be reached through
  // links; only what lies beneath it is walked without following any.
  std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  return Walk(std::move(trimmed), std::move(holder), std::move(name)).run();
}

}  // namespace io
