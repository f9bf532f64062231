#pragma once
// Removing a directory tree that another program filled, as the owner of everything in it,
// without ever leaving the tree's own file system. Depends on POSIX and Linux only.
#include <optional>
#include <string>
#include <system_error>

namespace io {

// The first thing a removal left in place, and why.
struct RemovalProblem {
  std::string path;       // full path of the entry that stayed, or that could not be opened or listed
  std::error_code error;  // the errno met; empty for a mount point
  bool mount_point = false;
};

// The problem in words, in parts: the path as it is (any bytes; whoever shows it escapes it)
// and the reason, "is a mount point, left alone" or the system's text with its number,
// "Operation not permitted (os error 1)".
struct RemovalDescription {
  std::string path;
  std::string reason;
};
RemovalDescription describe(const RemovalProblem& problem);

// Removes `path` and everything beneath it; nothing when all of it is gone (a `path` that
// does not exist is no problem), else the first problem met. The walk goes on past every
// problem, so all that can go goes.
//
// What it touches: a directory in the tree (`path` itself included) that its owner may not
// list, enter or empty gets the owner's read, write and search permissions (u+rwx) first,
// so what a program made unreadable goes too. No symbolic link is followed, the last
// component of `path` included: a link is removed as the entry it is. An entry on another
// mount than `path` itself (a mount point: another file system, or a bind mount of a
// directory from anywhere) is neither entered, nor emptied, nor changed, nor unmounted: it
// stays, and is the problem returned when it is met first. The directory that holds `path`
// is reached as the caller names it; nothing outside `path` is read, changed or removed.
//
// What it costs: no recursion, so the stack it needs does not grow with the depth of the
// tree; at most three descriptors at a time, whatever the depth (the directory holding
// `path`, the one being emptied, and one being opened from it). When the process has no
// descriptor to spare (EMFILE, ENFILE), it lets go of the directory holding `path` (opened
// again by its path when needed) and waits a moment, a bounded number of times: with two
// descriptors to spare the whole tree goes; a directory it cannot open for want of one
// stays, and is the problem when met first. The names of one directory are read whole
// before any of them is removed, so memory grows with the widest directory and with the
// depth. Kernels without the mount id of statx (before Linux 5.8) show only a mount of
// another file system as a mount point.
std::optional<RemovalProblem> remove_tree(const std::string& path);

}  // namespace io
