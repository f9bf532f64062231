#pragma once
// Walking a directory tree that another program filled, by descriptor from its top, without
// recursion, without following a link and without entering another mount. The pieces
// io::remove_tree shares (looking at an entry, reading a directory's names) and the walk
// the kept evidence uses to copy a tree and to empty one. Looking and listing are the
// platform's (io/tree_walk_linux.cpp: statx with mount ids, O_PATH, getdents64;
// io/tree_walk_posix.cpp: fstatat and st_dev, readdir); the walk is shared.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace io {

// What the system tells of an entry (statx on Linux).
struct TreeNode {
  mode_t mode = 0;
  uid_t owner = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t mount = 0;
  bool mount_known = false;
  std::uint64_t size = 0;
  struct timespec accessed {};
  struct timespec modified {};

  bool is_directory() const { return S_ISDIR(mode); }
  // The same file, in the same mount when both mounts are known.
  bool same_as(const TreeNode& other) const {
    return device == other.device && inode == other.inode &&
           (!mount_known || !other.mount_known || mount == other.mount);
  }
  // On the mount of `top`: the same file system, and the same mount when both are known.
  bool on_mount_of(const TreeNode& top) const {
    return device == top.device && (!mount_known || !top.mount_known || mount == top.mount);
  }
};

// 0 with `node` filled, or the errno; `flags` 0 or AT_SYMLINK_NOFOLLOW. On Linux the mount
// id needs Linux 5.8; without statx at all (ENOSYS), fstatat tells the rest. An automount
// point is looked at, never triggered. Elsewhere no mount id is known: a mount of the same
// file system (a bind mount) shows as a directory like any other.
int look_at(int dir, const char* name, int flags, TreeNode& node);

// The open file `fd` itself, as look_at() tells.
int look_self(int fd, TreeNode& node);

// The flags that open a directory only to reach or remove entries in it: on Linux (O_PATH)
// that needs no permission on the directory; elsewhere it is opened for searching where the
// system has O_SEARCH, else for reading.
extern const int PASSAGE_FLAGS;

// Appends the names in the open directory `dir`, "." and ".." left out, read whole through
// `buffer` (on the heap, so a deep walk costs the stack nothing of it). 0, or the errno;
// E2BIG once `names` would hold more than `limit` names (what was read stays).
int read_names(int dir, std::vector<char>& buffer, std::vector<std::string>& names,
               std::size_t limit = static_cast<std::size_t>(-1));

// What a walk asks of the one who walks: each entry once, in byte order of names within a
// directory, parents before their children. `dir` is always the open directory holding the
// entry; `path` the entry's path from the top, "" for the top itself. Returning false stops
// the walk.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // An entry, looked at as `node` (another mount than the top's when `node.on_mount_of`
  // the top is false: such a directory is never entered). Setting `enter` (false on entry)
  // walks into a directory on the top's mount.
  virtual bool entry(int dir, const std::string& name, const std::string& path, const TreeNode& node,
                     bool& enter) = 0;
  // The directory `name` in `dir` cannot be listed (EACCES); true when the visitor changed
  // that and it is to be opened again.
  virtual bool unlistable(int /*dir*/, const std::string& /*name*/, const TreeNode& /*node*/) { return false; }
  // The directory `path` (`name` in its parent) is open as `fd` and its names are read.
  virtual bool entered(int /*fd*/, const std::string& /*name*/, const std::string& /*path*/,
                       const TreeNode& /*node*/) {
    return true;
  }
  // Every entry of the directory `fd` (`name` in `parent`) was visited; `parent` is -1 for
  // the top, which the walk never leaves.
  virtual bool left(int /*parent*/, int /*fd*/, const std::string& /*name*/, const std::string& /*path*/) {
    return true;
  }
  // The walk cannot go on at `path`: errno `error`, or ESTALE when a directory is not the
  // one that was looked at (moved, swapped for another or for a mount), or E2BIG when the
  // names would pass the walk's limit. The walk then stops.
  virtual void failed(const std::string& path, int error) = 0;
};

// Walks what the open directory `top` holds (the top itself is neither entered again nor
// left: `entered` and `left` are called for it with `parent` -1 and an empty path). At most
// three descriptors of its own at a time, whatever the depth: the directory being walked,
// one being opened from it and its parent on the way back up; memory grows with the depth
// and the widest directory, whose names are read whole before any is visited, and at most
// `name_limit` names are read in all. True when every entry was visited.
bool walk_tree(int top, TreeVisitor& visitor, std::size_t name_limit = static_cast<std::size_t>(-1));

}  // namespace io
