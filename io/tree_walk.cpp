#include "io/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/fd.hpp"

namespace io {

namespace {

// The part of a directory's listing read at once.
constexpr std::size_t LISTING_CHUNK = 32 * 1024;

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
    if (const int error = look_at(top_, "", AT_EMPTY_PATH, top)) return fail("", error);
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
    if (const int error = look_at(dir.get(), "", AT_EMPTY_PATH, opened)) return fail(path, error);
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
      parent.reset(::openat(current_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      TreeNode node;
      const int error = parent ? look_at(parent.get(), "", AT_EMPTY_PATH, node) : errno;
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

int look_at(int dir, const char* name, int flags, TreeNode& node) {
  struct statx info {};
  constexpr unsigned MASK = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_ATIME |
                            STATX_MTIME | STATX_MNT_ID;
  if (::statx(dir, name, flags | AT_NO_AUTOMOUNT, MASK, &info) == 0) {
    node.mode = info.stx_mode;
    node.owner = info.stx_uid;
    node.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    node.inode = info.stx_ino;
    node.mount_known = (info.stx_mask & STATX_MNT_ID) != 0;
    node.mount = node.mount_known ? info.stx_mnt_id : 0;
    node.size = info.stx_size;
    node.accessed = {static_cast<time_t>(info.stx_atime.tv_sec), info.stx_atime.tv_nsec};
    node.modified = {static_cast<time_t>(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec};
    return 0;
  }
  if (errno != ENOSYS) return errno;
  struct stat old {};
  if (::fstatat(dir, name, &old, flags | AT_NO_AUTOMOUNT) != 0) return errno;
  node.mode = old.st_mode;
  node.owner = old.st_uid;
  node.device = old.st_dev;
  node.inode = old.st_ino;
  node.mount_known = false;
  node.mount = 0;
  node.size = static_cast<std::uint64_t>(old.st_size);
  node.accessed = old.st_atim;
  node.modified = old.st_mtim;
  return 0;
}

int read_names(int dir, std::vector<char>& buffer, std::vector<std::string>& names, std::size_t limit) {
  buffer.resize(LISTING_CHUNK);
  // From the start, however often the directory was read through this descriptor.
  if (::lseek(dir, 0, SEEK_SET) < 0) return errno;
  for (;;) {
    const ssize_t n = ::getdents64(dir, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      unsigned short length = 0;
      std::memcpy(&length, buffer.data() + at + offsetof(dirent64, d_reclen), sizeof length);
      const char* entry = buffer.data() + at + offsetof(dirent64, d_name);
      if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) {
        if (names.size() >= limit) return E2BIG;
        names.emplace_back(entry);
      }
      at += length;
    }
  }
}

bool walk_tree(int top, TreeVisitor& visitor, std::size_t name_limit) {
  return Walk(top, visitor, name_limit).run();
}

}  // namespace io
