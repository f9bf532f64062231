// suite::restore_sandbox, as rerun.sh calls it through the suite, over sandboxes the input
// builds (fuzz/tree_builder.hpp: the operations of fuzz/remove_tree_fuzzer.cpp): nesting and
// long chains, directories of every mode, links that lead out of the sandbox, hard links to a
// file outside, pipes, sockets and device nodes, and, where the fuzzer can make them, mount
// points: a tmpfs, a directory or a file from outside bound into the sandbox, the sandbox's
// own parent bound inside it. Each is put back from one fixed snapshot (files, directories of
// their own modes, one closed to writing, a link out, a name with a line feed).
//
// A sandbox holding a mount point, or a directory that others may write to, must be refused,
// with every entry and every mount still in place; any other must come out exactly as the
// snapshot says, every mode included. Either way nothing outside the sandbox may have changed:
// the directory beside it with its modes, contents and links, the file beside it, the snapshot.
//
// As root, the fuzzer makes its mounts in a mount namespace of its own thread and restores
// without the capabilities that pass over modes, as the owner of everything in it would.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/tree_builder.hpp"
#include "io/remove_tree.hpp"
#include "suite/restore.hpp"

namespace {

namespace fs = std::filesystem;
using fuzz::check;
using fuzz::Place;

// The snapshot a bundle holds (files 0600, directories 0700), the modes rerun.sh gives, and
// what the sandbox must be afterwards, made once beside the place's tree.
struct Reference {
  explicit Reference(const Place& place) : snapshot(place.root() / "snapshot"), expected(place.root() / "expected") {
    for (const fs::path& top : {snapshot, expected}) {
      fs::create_directories(top / "a");
      fs::create_directories(top / "closed");
      Place::write(top / "a" / "f", "hello\n");
      Place::write(top / "b", "bee");
      Place::write(top / "closed" / "inner", "x");
      Place::write(top / "new\nline", "nl");
      fs::create_symlink("../outside/file", top / "l");
    }
    for (const auto& [path, mode] : modes) {
      if (!path.empty()) check(chmod((expected / path).c_str(), mode) == 0);
    }
    check(chmod(expected.c_str(), 0755) == 0);
    expected_seen = fuzz::look_at(expected);
    snapshot_seen = fuzz::look_at(snapshot);
  }

  fs::path snapshot;
  fs::path expected;
  suite::ModeMap modes = {{"", 0755}, {"a", 0750},        {"a/f", 0640}, {"b", 0444},
                          {"closed", 0500}, {"closed/inner", 0600}, {"new\nline", 0600}};
  std::map<std::string, fuzz::Seen> expected_seen;
  std::map<std::string, fuzz::Seen> snapshot_seen;
};

std::uint64_t mount_of(const fs::path& path) {
  struct statx info {};
  check(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) == 0);
  return info.stx_mnt_id;
}

// The entries of the tree on its own mount, and whether a directory among them (the top
// included) is writable by others.
struct Shape {
  std::set<std::string> paths;
  bool writable_by_others = false;
  bool operator==(const Shape&) const = default;
};

Shape shape_of(const fs::path& top) {
  Shape shape;
  const std::uint64_t mount = mount_of(top);
  struct stat info {};
  check(lstat(top.c_str(), &info) == 0);
  shape.writable_by_others = (info.st_mode & S_IWOTH) != 0;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(top / dir, error)) {
      const std::string path = (dir.empty() ? "" : dir + "/") + entry.path().filename().string();
      shape.paths.insert(path);
      check(lstat(entry.path().c_str(), &info) == 0);
      if (!S_ISDIR(info.st_mode) || mount_of(entry.path()) != mount) continue;
      shape.writable_by_others = shape.writable_by_others || (info.st_mode & S_IWOTH) != 0;
      pending.push_back(path);
    }
    check(!error);
  }
  return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Place place("vcl-fuzz-restore");
  static const Reference reference(place);

  std::vector<fuzz::Mount> mounts;
  {
    fuzz::Builder builder(place);
    builder.run(data, size);
    mounts = builder.mounts();
  }
  const Shape before = shape_of(place.tree());
  const bool refused = !mounts.empty() || before.writable_by_others;

  if (place.as_root()) fuzz::pass_over_modes(false);
  const std::string problem = suite::restore_sandbox(reference.snapshot.string(), place.tree().string(), reference.modes);
  if (place.as_root()) fuzz::pass_over_modes(true);

  if (refused) {
    check(!problem.empty());
    check(shape_of(place.tree()).paths == before.paths);
    for (const fuzz::Mount& mount : mounts) {
      if (!mount.tmpfs) continue;
      check(fuzz::look_at(place.tree() / mount.at).count("mounted") == 1);
    }
  } else {
    check(problem.empty());
    check(fuzz::look_at(place.tree()) == reference.expected_seen);
    struct stat info {};
    check(lstat(place.tree().c_str(), &info) == 0 && (info.st_mode & 07777) == 0755);
  }
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    check(umount2((place.tree() / it->at).c_str(), MNT_DETACH) == 0);
  }
  check(!io::remove_tree(place.tree().string()));
  place.check_outside();
  check(fuzz::look_at(reference.snapshot) == reference.snapshot_seen);
  return 0;
}
