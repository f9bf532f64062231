#pragma once
// The copy of a sandbox that a kept bundle holds, and the files of a bundle: a tree copied
// by descriptor from its top, without following a link, without entering another mount,
// within bounds held while it is read, and put back the same way by the rerun.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/os_error.hpp"

namespace suite {

// A snapshot holds at most this many entries, the top included, and this many bytes of
// file content.
inline constexpr std::size_t SNAPSHOT_ENTRIES = 4096;
inline constexpr std::size_t SNAPSHOT_BYTES = std::size_t{16} << 20;

enum class EntryKind { directory, file, link };

struct SnapshotEntry {
  std::string path;  // relative to the sandbox root; empty for the root itself
  EntryKind kind;
  mode_t mode;  // permission bits
};

struct Snapshot {
  std::vector<SnapshotEntry> entries;  // parents before their children, names in byte order
  std::vector<std::string> not_saved;  // mount points in the sandbox: neither entered nor copied
  std::string problem;                 // why it was not taken; empty when it was
  std::size_t bytes = 0;
};

// Makes the directory `path`, which must not exist, with exactly the owner's permissions
// (whatever the umask).
proc::IoStatus make_private_dir(const std::string& path);

// Creates the file `path`, which must not exist (no link is followed), with `bytes` and
// exactly `mode`, and, when given, the access and modification times `times`.
proc::IoStatus create_file(const std::string& path, std::string_view bytes, mode_t mode,
                     const struct timespec* times = nullptr);

// The permission bits a copy gets, by its path ("" for the top) and kind.
using ModeOf = std::function<mode_t(const std::string& path, EntryKind kind)>;

// Copies what the open directory `from` holds into the open, empty directory `to`, every
// file with its times and the mode `mode_of` gives it (a directory's once all in it is
// copied, the top's last). What it copied is listed in `record`, with the modes they had;
// a mount point met is listed in `record.not_saved` and left out when `skip_mounts`, else
// the problem. Stops at the first problem, which `record.problem` tells, within the bounds
// above (a file that grows while it is read is read only to the bound).
void copy_tree(int from, int to, const ModeOf& mode_of, bool skip_mounts, Snapshot& record);

// The sandbox at `root` copied to `to` (which must not exist), files 0600, directories
// 0700. What cannot be copied whole leaves no copy, and the problem says why.
Snapshot take_snapshot(const std::string& root, const std::string& to);

// A path of the sandbox as a problem or the block names it: "." for the root, bytes that
// are not UTF-8 replaced.
std::string shown_path(const std::string& relative);

}  // namespace suite
