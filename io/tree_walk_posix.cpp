// Entries as POSIX tells of them: fstatat and st_dev (no mount ids), readdir on a copy of
// the descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/tree_walk.hpp"

namespace io {

namespace {

void fill(const struct stat& info, TreeNode& node) {
  node.mode = info.st_mode;
  node.owner = info.st_uid;
  node.device = info.st_dev;
  node.inode = info.st_ino;
  // POSIX stat has no mount id; the flag keeps the 0 below from being taken for one.
  node.mount_known = false;
  node.mount = 0;
  node.size = static_cast<std::uint64_t>(info.st_size);
#ifdef __APPLE__
  node.accessed = info.st_atimespec;
  node.modified = info.st_mtimespec;
#else
  node.accessed = info.st_atim;
  node.modified = info.st_mtim;
#endif
}

}  // namespace

#ifdef O_SEARCH
const int PASSAGE_FLAGS = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
// Without O_SEARCH the directory must be opened for reading, so one that grants search but not
// read permission cannot be passed through.
const int PASSAGE_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int look_at(int dir, const char* name, int flags, TreeNode& node) {
  struct stat info {};
  if (::fstatat(dir, name, &info, flags) != 0) return errno;
  fill(info, node);
  return 0;
}

// Needs no name or flags: fstat describes the open descriptor itself.
int look_self(int fd, TreeNode& node) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  fill(info, node);
  return 0;
}

int read_names(int dir, std::vector<char>&, std::vector<std::string>& names, std::size_t limit) {
  // fdopendir takes the descriptor over: it gets a copy, read from the start.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(copy);
    return error;
  }
  ::rewinddir(stream);
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Cleared before each call, it is 0 after the last entry and the error otherwise.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (names.size() >= limit) {
      error = E2BIG;
      // Leaves the loop rather than the function, so that closedir still frees the stream and
      // closes the copy with it.
      break;
    }
    names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  return error;
}

}  // namespace io
