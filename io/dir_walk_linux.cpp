#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "io/dir_walk.hpp"

namespace io {

namespace {

// The part of a directory's listing read at once; on the heap, so that the walk costs the
// stack nothing of it.
constexpr std::size_t LISTING_CHUNK = 32 * 1024;

// 0 with `node` filled, or the errno. The mount id needs Linux 5.8; without statx at all
// (ENOSYS), fstatat tells the rest. An automount point is looked at, never triggered.
int look(int dir, const char* name, int flags, Node& node) {
  struct statx info {};
  if (::statx(dir, name, flags | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID, &info) == 0) {
    node.mode = info.stx_mode;
    node.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    node.inode = info.stx_ino;
    node.mount_known = (info.stx_mask & STATX_MNT_ID) != 0;
    node.mount = node.mount_known ? info.stx_mnt_id : 0;
    return 0;
  }
  if (errno != ENOSYS) return errno;
  struct stat old {};
  if (::fstatat(dir, name, &old, flags | AT_NO_AUTOMOUNT) != 0) return errno;
  node.mode = old.st_mode;
  node.device = old.st_dev;
  node.inode = old.st_ino;
  node.mount_known = false;
  node.mount = 0;
  return 0;
}

}  // namespace

const int PASSAGE_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

int look_at(int dir, const char* name, Node& node) { return look(dir, name, AT_SYMLINK_NOFOLLOW, node); }

int look_self(int fd, Node& node) { return look(fd, "", AT_EMPTY_PATH, node); }

int list_names(int dir, std::vector<char>& buffer, std::vector<std::string>& names) {
  buffer.resize(LISTING_CHUNK);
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
      if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) names.emplace_back(entry);
      at += length;
    }
  }
}

}  // namespace io
