/*
 * Fills a TreeNode with an entry's metadata and collects a directory's names, working from
 * descriptors. Both lookups go through one statx call, with fstatat standing in on a kernel
 * without it, while names are cut straight out of getdents64 records. Failures come back as errno
 * values, success as 0.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "io/tree_walk.hpp"

namespace io {

namespace {

// The part of a directory's listing read at once.
constexpr std::size_t LISTING_CHUNK = 32 * 1024;

}  // namespace

// O_PATH needs no read permission on the directory, but such a descriptor serves only for lookups:
// read_names fails on it with EBADF.
const int PASSAGE_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

int look_self(int fd, TreeNode& node) { return look_at(fd, "", AT_EMPTY_PATH, node); }

int look_at(int dir, const char* name, int flags, TreeNode& node) {
  struct statx info {};
  constexpr unsigned MASK = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_ATIME |
                            STATX_MTIME | STATX_MNT_ID;
  if (::statx(dir, name, flags | AT_NO_AUTOMOUNT, MASK, &info) == 0) {
    node.mode = info.stx_mode;
    node.owner = info.stx_uid;
    node.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    node.inode = info.stx_ino;
    // The kernel reports in stx_mask what it really filled in, so an older one that knows no mount
    // ids is told apart from a real id.
    node.mount_known = (info.stx_mask & STATX_MNT_ID) != 0;
    node.mount = node.mount_known ? info.stx_mnt_id : 0;
    node.size = info.stx_size;
    node.accessed = {static_cast<time_t>(info.stx_atime.tv_sec), info.stx_atime.tv_nsec};
    node.modified = {static_cast<time_t>(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec};
    return 0;
  }
  // Only a missing system call leads to the fallback; an error such as ENOENT is already the
  // answer.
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
      // The records are packed bytes of varying length: d_reclen is copied out, then leads to the
      // next record.
      std::memcpy(&length, buffer.data() + at + offsetof(dirent64, d_reclen), sizeof length);
      const char* entry = buffer.data() + at + offsetof(dirent64, d_name);
      if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) {
        // Names are appended, so those already in the vector count too. From empty with a limit of
        // 2, the third name gives E2BIG and two stay.
        if (names.size() >= limit) return E2BIG;
        names.emplace_back(entry);
      }
      at += length;
    }
  }
}}  // namespace io
