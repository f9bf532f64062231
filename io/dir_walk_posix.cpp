// Entries as POSIX tells of them: fstatat and st_dev (no mount ids: a mount of the same file
// system inside the tree shows as a directory like any other), readdir on a copy of the
// descriptor.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/dir_walk.hpp"

namespace io {

namespace {

void fill(const struct stat& info, Node& node) {
  node.mode = info.st_mode;
  node.device = info.st_dev;
  node.inode = info.st_ino;
  node.mount_known = false;
  node.mount = 0;
}

}  // namespace

#ifdef O_SEARCH
const int PASSAGE_FLAGS = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
const int PASSAGE_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int look_at(int dir, const char* name, Node& node) {
  struct stat info {};
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  fill(info, node);
  return 0;
}

int look_self(int fd, Node& node) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  fill(info, node);
  return 0;
}

int list_names(int dir, std::vector<char>&, std::vector<std::string>& names) {
  // fdopendir takes the descriptor over: it gets a copy, from the start of the directory.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int error = errno;
    ::close(copy);
    return error;
  }
  ::rewinddir(stream);
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  return error;
}

}  // namespace io
