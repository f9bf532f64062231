#pragma once
// The trees the tree-walking fuzz targets build from their input, and the place they build
// them in: one operation per byte with its operands in the bytes after it (the list is in
// fuzz/remove_tree_fuzzer.cpp), links that lead out of the tree, entries of every kind and
// mode, and, where the fuzzer can make them (as root, in a mount namespace of its own
// thread), mount points. Beside the tree, a directory and a file whose every byte, mode and
// link count a target checks afterwards.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/fd.hpp"
#include "fuzz/scratch.hpp"

namespace fuzz {

namespace fs = std::filesystem;

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The names an operand picks from, the longest a name may be among them.
inline const char* const NAMES[] = {"a", "b", "c", "d", ".hidden", "with space", "new\nline", "back\\slash", "\xff\xfe", "-", "e"};
constexpr std::size_t NAME_COUNT = sizeof NAMES / sizeof NAMES[0];

inline std::string name_of(std::uint8_t byte) {
  if (byte % (NAME_COUNT + 1) == NAME_COUNT) return std::string(255, 'l');
  return NAMES[byte % (NAME_COUNT + 1)];
}

inline mode_t mode_of(std::uint8_t byte) { return static_cast<mode_t>((byte & 7u) << 6 | byte >> 3); }

// What is known of one entry outside the tree; a change of any of it is a change.
struct Seen {
  fs::file_type type;
  mode_t mode;
  nlink_t links;
  std::string content;  // a file's bytes, a link's target
  bool operator==(const Seen&) const = default;
};

inline std::map<std::string, Seen> look_at(const fs::path& top) {
  std::map<std::string, Seen> seen;
  std::vector<fs::path> pending = {top};
  while (!pending.empty()) {
    const fs::path dir = pending.back();
    pending.pop_back();
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
      struct stat info {};
      check(lstat(entry.path().c_str(), &info) == 0);
      Seen one{entry.symlink_status().type(), info.st_mode & 07777, info.st_nlink, {}};
      if (S_ISREG(info.st_mode)) {
        const io::UniqueFd fd(open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
        check(fd.valid());
        io::Result<std::string> bytes = io::read_all(fd.get());
        check(bytes.ok());
        one.content = std::move(bytes).value();
      } else if (S_ISLNK(info.st_mode)) {
        one.content = fs::read_symlink(entry.path()).string();
      } else if (S_ISDIR(info.st_mode)) {
        pending.push_back(entry.path());
      }
      seen.emplace(fs::relative(entry.path(), top).string(), std::move(one));
    }
    check(!error);
  }
  return seen;
}

// The capabilities that pass over modes, dropped from and given back to the calling
// thread's effective set (the others stay, mounts among them).
inline void pass_over_modes(bool allowed) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    const std::uint32_t bit = 1u << (capability % 32);
    if (allowed) {
      data[capability / 32].effective |= data[capability / 32].permitted & bit;
    } else {
      data[capability / 32].effective &= ~bit;
    }
  }
  check(syscall(SYS_capset, &header, data) == 0);
}

// The fuzzer's own directories, made once: outside the tree, a directory with a file, a
// read-only directory with a file, a sealed one, a link and a pipe; beside the tree, a file.
class Place {
 public:
  // `prefix` names the place in the scratch directory ("vcl-fuzz-remove").
  explicit Place(std::string_view prefix) {
    std::string pattern = (fuzz::scratch_root() / (std::string(prefix) + "-XXXXXX")).string();
    check(mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "inner");
    fs::create_directories(outside / "sealed");
    write(outside / "file", "outside the tree\n");
    write(outside / "inner" / "file", "outside the tree\n");
    write(outside / "sealed" / "file", "outside the tree\n");
    fs::create_symlink("inner/file", outside / "link");
    check(mkfifo((outside / "pipe").c_str(), 0600) == 0);
    chmod((outside / "inner").c_str(), 0500);
    chmod((outside / "sealed").c_str(), 0000);
    write(root_ / "beside", "beside the tree\n");
    outside_seen_ = look_at(outside);
    if (geteuid() == 0) {
      // A namespace of this thread's own: its mounts are seen by nothing else.
      as_root_ = true;
      mounts_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    std::error_code ignored;
    chmod((root_ / "outside" / "inner").c_str(), 0700);
    chmod((root_ / "outside" / "sealed").c_str(), 0700);
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path tree() const { return root_ / "tree"; }
  fs::path outside() const { return root_ / "outside"; }
  bool as_root() const { return as_root_; }
  bool mounts() const { return mounts_; }

  // Nothing outside the tree changed.
  void check_outside() const {
    check(look_at(outside()) == outside_seen_);
    const io::UniqueFd beside(open((root_ / "beside").c_str(), O_RDONLY | O_CLOEXEC));
    check(beside.valid());
    check(io::read_all(beside.get()).value_or("") == "beside the tree\n");
  }

  static void write(const fs::path& path, std::string_view bytes) {
    const io::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    check(fd.valid() && !io::write_all(fd.get(), bytes));
  }

 private:
  fs::path root_;
  std::map<std::string, Seen> outside_seen_;
  bool as_root_ = false;
  bool mounts_ = false;
};

struct Mount {
  std::string at;  // relative to the tree
  bool tmpfs = false;
};

// Builds the tree the program says, and returns its mounts.
class Builder {
 public:
  explicit Builder(const Place& place) : place_(place) {
    check(mkdir(place.tree().c_str(), 0700) == 0);
    dirs_.emplace_back(open(place.tree().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    check(dirs_.back().valid());
    names_.emplace_back();
  }

  void run(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const auto operand = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size && made_ < MAX_ENTRIES) {
      const std::uint8_t op = data[at++];
      switch (op) {
        case 0: enter(name_of(operand())); break;
        case 1: leave(); break;
        case 2: {
          const std::string name = name_of(operand());
          file(name, std::string(operand(), 'x'));
          break;
        }
        case 3: {
          const std::string name = name_of(operand());
          link(name, target(operand()));
          break;
        }
        case 4: count(mkfifoat(here(), name_of(operand()).c_str(), 0600) == 0); break;
        case 5: socket_at(name_of(operand())); break;
        case 6:
          count(linkat(AT_FDCWD, (place_.outside() / "file").c_str(), here(), name_of(operand()).c_str(), 0) == 0);
          break;
        case 7: set_mode_later("", mode_of(operand())); break;
        case 8: chain(operand() % 32 + 1); break;
        case 9: mount_tmpfs(name_of(operand())); break;
        case 10: {
          const std::string name = name_of(operand());
          bind_directory(name, operand() % 2 == 0 ? place_.outside() : place_.root());
          break;
        }
        case 11: bind_file(name_of(operand())); break;
        case 12: {
          const std::string name = name_of(operand());
          set_mode_later(name, mode_of(operand()));
          break;
        }
        case 13:
          if (place_.as_root()) count(mknodat(here(), name_of(operand()).c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0);
          break;
        default: break;
      }
    }
    // Modes last, the deepest first, so that building never met one.
    for (auto it = modes_.rbegin(); it != modes_.rend(); ++it) {
      if (it->name.empty()) {
        fchmod(it->dir.get(), it->mode);
      } else {
        fchmodat(it->dir.get(), it->name.c_str(), it->mode, AT_SYMLINK_NOFOLLOW);
      }
    }
    modes_.clear();
    dirs_.clear();
  }

  const std::vector<Mount>& mounts() const { return mounts_; }

 private:
  // Entries at most, so that an input stays quick, and depth and modes at most, so that the
  // descriptors held meanwhile stay few.
  static constexpr int MAX_ENTRIES = 3000;
  static constexpr std::size_t MAX_DEPTH = 300;
  static constexpr std::size_t MAX_MODES = 200;

  struct PendingMode {
    io::UniqueFd dir;
    std::string name;  // empty: the directory itself
    mode_t mode;
  };

  int here() const { return dirs_.back().get(); }
  void count(bool made) { made_ += made ? 1 : 0; }

  // The path of `name` here relative to the tree; empty when it would be too long to use.
  std::string relative(const std::string& name) const {
    std::string path;
    for (std::size_t i = 1; i < names_.size(); ++i) path += names_[i] + "/";
    path += name;
    return path.size() < 1024 && (place_.tree() / path).string().size() < 2048 ? path : std::string();
  }

  // A path for the calling process that reaches `name` here whatever the depth.
  std::string short_path(const std::string& name) const {
    return "/proc/self/fd/" + std::to_string(here()) + "/" + name;
  }

  void enter(const std::string& name) {
    if (dirs_.size() >= MAX_DEPTH || mkdirat(here(), name.c_str(), 0700) != 0) return;
    ++made_;
    io::UniqueFd dir(openat(here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    check(dir.valid());
    dirs_.push_back(std::move(dir));
    names_.push_back(name);
  }

  void leave() {
    if (dirs_.size() <= 1) return;
    dirs_.pop_back();
    names_.pop_back();
  }

  // A mode for `name` here (the directory itself when empty), set once all is built. Never
  // for what is not the tree's own: a mount point (its mode is the mounted directory's) or
  // a file with other names (it may be the file outside).
  void set_mode_later(const std::string& name, mode_t mode) {
    if (modes_.size() >= MAX_MODES) return;
    if (!name.empty()) {
      struct statx entry {};
      struct statx dir {};
      if (statx(here(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID | STATX_NLINK | STATX_TYPE, &entry) != 0 ||
          statx(here(), "", AT_EMPTY_PATH, STATX_MNT_ID, &dir) != 0) {
        return;
      }
      if (entry.stx_mnt_id != dir.stx_mnt_id || S_ISLNK(entry.stx_mode)) return;
      if (!S_ISDIR(entry.stx_mode) && entry.stx_nlink > 1) return;
    }
    io::UniqueFd held(dup(here()));
    if (held) modes_.push_back({std::move(held), name, mode});
  }

  void chain(int levels) {
    for (int level = 0; level < levels; ++level) enter("c");
  }

  void file(const std::string& name, const std::string& bytes) {
    const io::UniqueFd fd(openat(here(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return;
    ++made_;
    check(!io::write_all(fd.get(), bytes));
  }

  std::string target(std::uint8_t byte) const {
    const std::string outside = place_.outside().string();
    const std::string targets[] = {outside,
                                   outside + "/file",
                                   outside + "/inner",
                                   outside + "/sealed",
                                   place_.root().string(),
                                   place_.tree().string(),
                                   "/",
                                   "..",
                                   "../..",
                                   ".",
                                   "nowhere",
                                   outside + "/pipe"};
    return targets[byte % (sizeof targets / sizeof targets[0])];
  }

  void link(const std::string& name, const std::string& to) { count(symlinkat(to.c_str(), here(), name.c_str()) == 0); }

  void socket_at(const std::string& name) {
    const std::string path = short_path(name);
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const io::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd) count(bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  }

  // A new directory `name` here for a mount, and its path relative to the tree; empty when
  // no mount is to be made.
  std::string mount_point(const std::string& name, bool directory) {
    const std::string path = relative(name);
    if (!place_.mounts() || path.empty()) return {};
    if (directory ? mkdirat(here(), name.c_str(), 0700) != 0 : [&] {
          const io::UniqueFd fd(openat(here(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
          return !fd;
        }()) {
      return {};
    }
    ++made_;
    return path;
  }

  void mount_tmpfs(const std::string& name) {
    const std::string path = mount_point(name, true);
    if (path.empty()) return;
    const fs::path at = place_.tree() / path;
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0) return;
    Place::write(at / "mounted", "on the tmpfs\n");
    mounts_.push_back({path, true});
  }

  void bind_directory(const std::string& name, const fs::path& source) {
    const std::string path = mount_point(name, true);
    if (path.empty()) return;
    if (mount(source.c_str(), (place_.tree() / path).c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounts_.push_back({path, false});
  }

  void bind_file(const std::string& name) {
    const std::string path = mount_point(name, false);
    if (path.empty()) return;
    if (mount((place_.outside() / "file").c_str(), (place_.tree() / path).c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return;
    }
    mounts_.push_back({path, false});
  }

  const Place& place_;
  std::vector<io::UniqueFd> dirs_;
  std::vector<std::string> names_;  // of dirs_, the tree's own empty
  std::vector<PendingMode> modes_;
  std::vector<Mount> mounts_;
  int made_ = 0;
};


}  // namespace fuzz
