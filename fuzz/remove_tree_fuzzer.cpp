// io::remove_tree over trees the input builds: nesting and long chains, directories of
// every mode, links that lead out of the tree (to a directory, a file, the tree's parent,
// the root, nowhere), hard links to a file outside, pipes, sockets and device nodes, and,
// where the fuzzer can make them, mount points: a tmpfs, a directory or a file from outside
// bound into the tree, the tree's own parent bound inside it. After each removal nothing
// outside the tree may have changed (the directory beside it with its modes, contents and
// links, a file beside the tree), and of the tree only the mount points and the
// directories that hold them may stay, each mount with all it showed; the problem named is
// then one of the mount points. Without mount points the tree must be gone, with no problem.
//
// The input is a program, one operation per byte with its operands in the bytes after it,
// run from the top of the tree (a missing operand reads as 0):
//   0 N     make directory N here and go into it       1       go back up one directory
//   2 N S   file N of S bytes                          3 N T   link N to target T (below)
//   4 N     named pipe N                               5 N     socket N
//   6 N     hard link N to the file outside            7 M     mode(M) for this directory,
//                                                              set once all is built
//   8 L     L % 32 + 1 directories "c", each in the one before, and go to the deepest
//   9 N     a tmpfs at new directory N, holding a file  10 N K  bound at new directory N: the
//                                                              directory outside (K even) or
//                                                              the tree's parent (K odd)
//   11 N    the file outside bound over new file N     12 N M  mode(M) for entry N here,
//                                                              set once all is built
//   13 N    a character device N (as /dev/null)
// mode(M) gives the owner the permissions of M's low three bits and the group and others
// those of its five high bits: (M & 7) << 6 | M >> 3.
// Other bytes do nothing. N picks a name from NAMES, T a target from TARGETS. Operations
// that cannot be done here (a mount without the right, a name taken) are skipped.
//
// As root, the fuzzer makes its mounts in a mount namespace of its own thread (unshare), so
// that none is seen outside it, and removes each tree without the capabilities that pass
// over modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), so that modes bind as
// for the owner of everything in it, which the suite is.
#include <sys/mount.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/tree_builder.hpp"
#include "io/fd.hpp"
#include "io/remove_tree.hpp"

namespace {

namespace fs = std::filesystem;
using fuzz::Builder;
using fuzz::check;
using fuzz::Mount;
using fuzz::Place;
bool is_mount_or_holds_one(const std::string& path, const std::vector<Mount>& mounts) {
  return std::any_of(mounts.begin(), mounts.end(), [&](const Mount& mount) {
    return mount.at == path || mount.at.starts_with(path + "/");
  });
}

// What stays of the tree: each a mount point or a directory that holds one, never entered
// below a mount point.
void check_what_stays(const Place& place, const std::vector<Mount>& mounts) {
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(place.tree() / dir, error)) {
      const std::string path = (dir.empty() ? "" : dir + "/") + entry.path().filename().string();
      check(is_mount_or_holds_one(path, mounts));
      const bool mounted = std::any_of(mounts.begin(), mounts.end(), [&](const Mount& mount) { return mount.at == path; });
      if (!mounted) pending.push_back(path);
    }
    check(!error);
  }
  for (const Mount& mount : mounts) {
    const fs::path at = place.tree() / mount.at;
    check(fs::exists(fs::symlink_status(at)));
    if (!mount.tmpfs) continue;
    const io::UniqueFd fd(open((at / "mounted").c_str(), O_RDONLY | O_CLOEXEC));
    check(fd.valid() && io::read_all(fd.get()).value_or("") == "on the tmpfs\n");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Place place("vcl-fuzz-remove");

  std::vector<Mount> mounts;
  {
    Builder builder(place);
    builder.run(data, size);
    mounts = builder.mounts();
  }

  if (place.as_root()) fuzz::pass_over_modes(false);
  const std::optional<io::RemovalProblem> problem = io::remove_tree(place.tree().string());
  if (place.as_root()) fuzz::pass_over_modes(true);

  place.check_outside();
  if (mounts.empty()) {
    check(!problem);
    check(!fs::exists(fs::symlink_status(place.tree())));
  } else {
    check(problem.has_value() && problem->mount_point && !problem->error);
    const std::string tree = place.tree().string() + "/";
    check(problem->path.starts_with(tree));
    const std::string named = problem->path.substr(tree.size());
    check(std::any_of(mounts.begin(), mounts.end(), [&](const Mount& mount) { return mount.at == named; }));
    check_what_stays(place, mounts);
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
      check(umount2((place.tree() / it->at).c_str(), MNT_DETACH) == 0);
    }
    check(!io::remove_tree(place.tree().string()));
  }
  return 0;
}
