#include "io/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/fd.hpp"

namespace io {

namespace {

constexpr int LIST_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory of the walk, from the top down to the one being walked.
struct Frame {
  std::string name;  // in the directory above; empty for the top
  std::string path;  // from the top; empty for the top
  TreeNode node;
  std::vector<std::string> names;  // read when the directory was entered, in byte order
  std::size_t next = 0;
};

std::string path_in(const Frame& frame, const std::string& name) {
  return frame.path.empty() ? name : frame.path + "/" + name;
}

class Walk {
 public:
  Walk(int top, TreeVisitor& visitor, std::size_t limit) : top_(top), visitor_(visitor), left_names_(limit) {}

  bool run() {
    TreeNode top;
    if (const int error = look_self(top_, top)) return fail("", error);
    top_node_ = top;
    if (!list_into(top_, "", "", top) || !visitor_.entered(top_, "", "", top)) return false;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next < frame.names.size()) {
        // Moved out: visiting may push a frame, which moves the one referred to here.
        const std::string name = std::move(frame.names[frame.next++]);
        if (!visit(name)) return false;
      } else if (!leave()) {
        return false;
      }
    }
    return true;
  }

 private:
  int current() const { return frames_.size() == 1 ? top_ : current_.get(); }

  bool fail(const std::string& path, int error) {
    visitor_.failed(path, error);
    return false;
  }

  bool visit(const std::string& name) {
    const std::string path = path_in(frames_.back(), name);
    TreeNode node;
    if (const int error = look_at(current(), name.c_str(), AT_SYMLINK_NOFOLLOW, node)) return fail(path, error);
    bool enter = false;
    if (!visitor_.entry(current(), name, path, node, enter)) return false;
    if (!enter || !node.is_directory() || !node.on_mount_of(top_node_)) return true;
    return descend(name, path, node);
  }

  // Opens the directory `name` of the current one, checks that it is what was looked at,
  // reads its names and makes it the current directory.
  bool descend(const std::string& name, const std::string& path, const TreeNode& node) {
    UniqueFd dir(::openat(current(), name.c_str(), LIST_FLAGS));
    if (!dir && errno == EACCES && visitor_.unlistable(current(), name, node)) {
      dir.reset(::openat(current(), name.c_str(), LIST_FLAGS));
    }
    // ELOOP: a link in its place by now (O_NOFOLLOW); ENOTDIR: a file.
    if (!dir) return fail(path, errno == ELOOP || errno == ENOTDIR ? ESTALE : errno);
    TreeNode opened;
    if (const int error = look_self(dir.get(), opened)) return fail(path, error);
    if (!opened.same_as(node) || !opened.on_mount_of(top_node_)) return fail(path, ESTALE);
    if (!list_into(dir.get(), name, path, opened)) return false;
    current_ = std::move(dir);
    return visitor_.entered(current_.get(), name, path, opened);
  }

  bool list_into(int dir, const std::string& name, const std::string& path, const TreeNode& node) {
    std::vector<std::string> names;
    const int error = read_names(dir, buffer_, names, left_names_);
    if (error != 0) return fail(path, error);
    left_names_ -= names.size();
    std::sort(names.begin(), names.end());
    frames_.push_back(Frame{name, path, node, std::move(names), 0});
    return true;
  }

  // Every entry of the current directory was visited: back up to its parent, checked to be
  // the directory it was.
  bool leave() {
    if (frames_.size() == 1) {
      frames_.pop_back();
      return visitor_.left(-1, top_, "", "");
    }
    const Frame& frame = frames_.back();
    const int above = frames_.size() == 2 ? top_ : -1;
    UniqueFd parent;
    if (above < 0) {
      parent.reset(::openat(current_.get(), "..", PASSAGE_FLAGS));
      TreeNode node;
      const int error = parent ? look_self(parent.get(), node) : errno;
      if (error != 0) return fail(frame.path, error);
      if (!node.same_as(frames_[frames_.size() - 2].node)) return fail(frames_[frames_.size() - 2].path, ESTALE);
    }
    if (!visitor_.left(above >= 0 ? above : parent.get(), current_.get(), frame.name, frame.path)) return false;
    frames_.pop_back();
    current_ = std::move(parent);
    return true;
  }

  const int top_;
  TreeVisitor& visitor_;
  std::size_t left_names_;
  TreeNode top_node_;
  std::vector<Frame> frames_;
  UniqueFd current_;  // the directory of the last frame, below the top
  std::vector<char> buffer_;
};

}  // namespace

bool walk_tree(int top, TreeVisitor& visitor, std::size_t name_limit) {
  return Walk(top, visitor, name_limit).run();
}

}  // namespace io
