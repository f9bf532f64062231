#pragma once
// Removing a directory tree that another program filled, as the owner of everything in it.
// Depends on POSIX only.
#include <string>
#include <system_error>

namespace io {

// Removes `path` and everything beneath it. A directory in the tree (`path` itself
// included) that its owner may not list, enter or empty gets the owner's read, write and
// search permissions (u+rwx) first, so what a program made unreadable goes too. Never
// follows a symbolic link, the last component of `path` included: a link is removed as
// the entry it is, and nothing outside the tree is read, changed or removed. The walk goes
// on past an error and returns the first one met; a `path` that does not exist is no error.
// Holds one descriptor per level of depth while it walks.
std::error_code remove_tree(const std::string& path);

}  // namespace io
