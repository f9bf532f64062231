#pragma once
// What tree removal (io/remove_tree.cpp) asks of the system about one directory entry, one
// implementation per platform: io/dir_walk_linux.cpp (statx with mount ids, O_PATH,
// getdents64) and io/dir_walk_posix.cpp (fstatat and st_dev, readdir).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace io {

// What the system tells of an entry.
struct Node {
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t mount = 0;
  bool mount_known = false;

  bool is_directory() const { return S_ISDIR(mode); }
  // The same file, in the same mount when both mounts are known.
  bool same_as(const Node& other) const {
    return device == other.device && inode == other.inode &&
           (!mount_known || !other.mount_known || mount == other.mount);
  }
};

// A directory opened only to reach or remove entries in it: on Linux (O_PATH) it needs no
// permission on the directory; elsewhere it is opened for reading (or searching, where the
// system has O_SEARCH).
extern const int PASSAGE_FLAGS;

// The entry `name` in `dir`, a link not followed: 0 with `node` filled, or the errno. An
// automount point is looked at, never triggered, where the system tells them apart.
int look_at(int dir, const char* name, Node& node);

// The open file `fd` itself, as look_at().
int look_self(int fd, Node& node);

// Every name in the open directory `dir` but "." and "..", appended to `names`; `buffer`
// is room the listing may use and keep. 0, or the errno that ended the listing.
int list_names(int dir, std::vector<char>& buffer, std::vector<std::string>& names);

}  // namespace io
