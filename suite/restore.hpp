#pragma once
// Putting a kept sandbox back as its snapshot holds it, for rerun.sh: the suite's own
// executable does it (`--restore-sandbox`), so that no recursive tool of the shell ever
// crosses a mount, follows a link or is raced into another user's directory.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/snapshot.hpp"

namespace suite {

// The modes rerun.sh hands the restore on its standard input: one line per file and
// directory, "MODE PATH" (octal, the path from the sandbox root, "." for the root), a
// backslash and control characters in the path written as "\" and three octal digits.
using ModeMap = std::map<std::string, mode_t>;
std::string mode_lines(const std::vector<SnapshotEntry>& entries);
// The lines read back; absent when one is not of that form.
std::optional<ModeMap> parse_mode_lines(std::string_view text);

// Puts the sandbox `sandbox` back from the copy `snapshot` with the modes `modes`, all of it
// through descriptors opened from the sandbox root, no link followed:
// - the root itself must be a directory of the user running this (made, 0700, when it does
//   not exist; a file or link of that user in its place goes), not writable by others;
// - first every directory in it is looked at: one owned by another user, one writable by
//   others or anything on another mount (a mount point) refuses the whole restore, and
//   nothing is removed (only the user's own directories that it closed to itself are opened
//   to it, u+rwx, to be looked into);
// - then everything in it goes (directories closed to their owner opened first), and the
//   snapshot is copied in, each file with its times and mode, each directory with its mode.
// Empty when done, else the problem.
std::string restore_sandbox(const std::string& snapshot, const std::string& sandbox, const ModeMap& modes);

// The suite's `--restore-sandbox SNAPSHOT SANDBOX` (the modes on standard input): 0 when
// done, else 125 with the problem on standard error.
int restore_sandbox_main(int argc, char** argv);

}  // namespace suite
