#pragma once
// What runs that were killed left in the temporary directory: their sandboxes, told from
// live ones by their lock files (suite/fixture.hpp).

namespace suite {

// Removes, from the system temporary directory, the sandboxes of this user's runs that
// ended without removing them (killed, or a machine that went down): each lock file of
// the suite there that is this user's, a regular file, not locked, and whole goes with its
// sandbox (io::remove_tree: no link followed, no other mount entered; a sandbox that is
// itself a mount point, or another user's, stays), each removal named in one notice
// (io::add_notice) with the sandbox's path and age. A sandbox of a run that kept sandboxes
// stays: only its lock file goes. Nothing else is touched, a directory without a lock file
// never. Reads the directory once; does nothing more when it holds no lock file.
void sweep_dead_sandboxes();

}  // namespace suite
