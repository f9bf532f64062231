/*
 * Takes a sorted snapshot of one directory and, separately, collects the regular files the process
 * holds open. Both look names up relative to the open directory stream, the snapshot at a link
 * itself, the scan at what it leads to. Both yield device and inode numbers, by which an entry can
 * be matched to an open file.
 */
#include "io/directory_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "io/host.hpp"

namespace io {

namespace {

EntryType type_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return EntryType::file;
    case S_IFDIR: return EntryType::directory;
    case S_IFLNK: return EntryType::link;
    case S_IFIFO: return EntryType::pipe;
    case S_IFSOCK: return EntryType::socket;
    default: return EntryType::device;
  }
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> list_directory(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  while (const dirent* found = ::readdir(stream)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = std::string(name);
    struct stat info {};
    // An entry gone between the listing and its look is listed without its details; the next
    // listing tells what became of it.
    if (::fstatat(::dirfd(stream), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.type = type_of(info.st_mode);
      entry.size = info.st_size;
      entry.modified = modification_time(info);
      entry.device = info.st_dev;
      entry.inode = info.st_ino;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(stream);
  // readdir promises no order; sorting lets two snapshots be compared side by side.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> open_files() {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
  DIR* fds = ::opendir(own_descriptors_directory());
  // A descriptor directory that cannot be opened gives the same empty list as no regular file
  // open.
  if (fds == nullptr) return files;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    // Flags of 0 follow a link to the open file; the regular-file test also drops the descriptor
    // behind `fds`, a directory.
    if (::fstatat(::dirfd(fds), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
      files.emplace_back(info.st_dev, info.st_ino);
    }
  }
  ::closedir(fds);
  return files;
}

}  // namespace io
