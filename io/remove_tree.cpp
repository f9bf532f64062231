#include "io/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "io/fd.hpp"

namespace io {

namespace {

// Listing a directory needs read permission; removing its entries needs write and search.
constexpr mode_t OWNER_ALL = S_IRWXU;

// Keeps the first error of the walk. An entry that is already gone (removed by someone else
// meanwhile) is what the walk wanted anyway.
void note(std::error_code& first, int code) {
  if (!first && code != ENOENT) first = std::error_code(code, std::generic_category());
}

// The names in the open directory `dir`, without "." and "..". Read whole before anything is
// removed, so the listing never sees the directory change under it, and so that no stream
// (with its buffer) stays open while the walk goes deeper.
std::vector<std::string> names_in(int dir, std::error_code& first) {
  std::vector<std::string> names;
  // closedir closes the stream's descriptor: the stream gets a copy of its own.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    note(first, errno);
    return names;
  }
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    note(first, errno);
    ::close(copy);
    return names;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      note(first, errno);
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(stream);
  return names;
}

void remove_entry(int parent, const char* name, std::error_code& first);

// Opens the directory `name` in `parent` for listing, giving it u+rwx first when its owner
// lacks any of them. A link put in its place meanwhile is neither followed nor changed:
// O_NOFOLLOW fails on it, and fchmodat with AT_SYMLINK_NOFOLLOW refuses it.
UniqueFd open_for_emptying(int parent, const char* name, mode_t mode, std::error_code& first) {
  UniqueFd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir && errno == EACCES) {
    // Not readable: no descriptor to change it through, so change it by name.
    if (::fchmodat(parent, name, (mode & 07777) | OWNER_ALL, AT_SYMLINK_NOFOLLOW) != 0) {
      note(first, errno);
      return dir;
    }
    dir.reset(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!dir) {
    note(first, errno);
    return dir;
  }
  // What was opened may differ from what was looked at: its own mode counts.
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) {
    note(first, errno);
  } else if ((info.st_mode & OWNER_ALL) != OWNER_ALL && ::fchmod(dir.get(), (info.st_mode & 07777) | OWNER_ALL) != 0) {
    note(first, errno);
  }
  return dir;
}

void remove_entry(int parent, const char* name, std::error_code& first) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    note(first, errno);
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    // Files, links, sockets, pipes and devices: unlinking needs only the parent's permissions.
    if (::unlinkat(parent, name, 0) != 0) note(first, errno);
    return;
  }
  {
    const UniqueFd dir = open_for_emptying(parent, name, info.st_mode, first);
    if (!dir) return;
    for (const std::string& entry : names_in(dir.get(), first)) remove_entry(dir.get(), entry.c_str(), first);
  }
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) note(first, errno);
}

}  // namespace

std::error_code remove_tree(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  // The directory that holds the tree is the caller's choice and may be reached through
  // links; only what lies beneath it is walked without following any.
  const std::string holder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  const UniqueFd parent(::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::error_code first;
  if (!parent) {
    note(first, errno);
    return first;
  }
  remove_entry(parent.get(), name.c_str(), first);
  return first;
}

}  // namespace io
