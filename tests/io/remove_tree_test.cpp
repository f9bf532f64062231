// remove_tree against real trees: directories of every mode their owner may set, links that
// lead out of the tree, entries the remover may not remove, mount points inside the tree,
// a tree deeper than any path, and a process with hardly a descriptor to spare. Modes bind
// only for an unprivileged user: the trees are built here, and removed in a child process
// that, when this one runs as root, has become nobody and owns everything in them. Limits
// and mounts are set in child processes too, so this one keeps its own.
#include "io/remove_tree.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "io/fd.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;
const bool AS_ROOT = ::geteuid() == 0;

// Gives `path` (and, for a directory, everything beneath it) to nobody when this test runs
// as root; links themselves, never what they lead to.
void give_away(const fs::path& path) {
  if (!AS_ROOT) return;
  ASSERT_EQ(::lchown(path.c_str(), NOBODY, NOBODY), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
  }
}

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// What a child process ended with: its exit status (-1 when it did not exit normally) and
// the text it handed back.
struct ChildEnd {
  int status = -1;
  std::string text;
  bool operator==(const ChildEnd&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ChildEnd& end) {
  return out << "status " << end.status << ", text \"" << end.text << "\"";
}

// The child's end of the pipe that hands its text back: above every descriptor a body
// closes, and above every limit one sets (a limit binds only descriptors yet to be made).
constexpr int CHILD_PIPE = 1000;

// Runs `body` (returning a std::string) in a child process, which exits 0 after handing
// the text back through a pipe. The body may close any descriptor below CHILD_PIPE.
template <typename Body>
ChildEnd in_child(Body body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup3(ends[1], CHILD_PIPE, O_CLOEXEC) != CHILD_PIPE) ::_exit(2);
    ::close(ends[0]);
    ::close(ends[1]);
    const std::string text = body();
    ::_exit(io::write_all(CHILD_PIPE, text) ? 1 : 0);
  }
  ::close(ends[1]);
  io::UniqueFd from_child(ends[0]);
  ChildEnd end;
  if (child < 0) return end;
  (void)io::read_into(from_child.get(), end.text);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) end.status = WEXITSTATUS(status);
  return end;
}

// The removal's problem as one line, as the notices put it; empty when there is none.
std::string removal_line(const std::string& path) {
  const std::optional<io::RemovalProblem> problem = io::remove_tree(path);
  if (!problem) return std::string();
  const io::RemovalDescription parts = io::describe(*problem);
  return "`" + parts.path + "`" + (problem->mount_point ? " " : ": ") + parts.reason;
}

// The problem remove_tree(path) met first, in a child that is nobody when this test is
// root: empty when none.
ChildEnd remove_as_owner(const fs::path& path) {
  return in_child([&] {
    if (AS_ROOT && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) {
      return std::string("cannot become nobody");
    }
    return removal_line(path.string());
  });
}

const ChildEnd REMOVED_WHOLE{0, ""};

// u+rwx for `path` and every directory beneath it, links not followed.
void open_up(const fs::path& path) {
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(path, ignored))) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const fs::directory_entry& entry : fs::directory_iterator(path, ignored)) open_up(entry.path());
}

class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    give_away(dir_.path());
  }
  // Whatever a failed test left, its modes given back so the directory can go.
  void TearDown() override {
    if (!dir_.path().empty()) open_up(dir_.path());
  }
  const fs::path& dir() const { return dir_.path(); }

  // A directory holding a file and a directory with a file of its own.
  void fill(const fs::path& path) const {
    ASSERT_TRUE(test_support::write_file(path / "inner" / "file", "left\n"));
    ASSERT_TRUE(test_support::write_file(path / "file", "left\n"));
  }

 private:
  test_support::TempDir dir_{"vcl-remove-tree"};
};

// The path as it is, whatever its bytes (the notice channel escapes them), and the reason.
TEST(RemovalProblemTest, DescribesThePathAsItIsAndTheReason) {
  struct Row {
    const char* name;
    const char* path;
    int error;  // 0: a mount point
    const char* reason;
  };
  const Row rows[] = {
      {"a mount point", "/tmp/.tmpAb12Cd/mnt", 0, "is a mount point, left alone"},
      {"an immutable file", "/tmp/.tmpAb12Cd/f", EPERM, "Operation not permitted (os error 1)"},
      {"a read-only file system", "/tmp/.tmpAb12Cd/f", EROFS, "Read-only file system (os error 30)"},
      {"no descriptor to spare", "/tmp/.tmpAb12Cd", EMFILE, "Too many open files (os error 24)"},
      {"control characters and backslashes", "/tmp/a\nb\tc\rd\x1b\x7f\x01\\e", EACCES,
       "Permission denied (os error 13)"},
      {"bytes beyond ASCII", "/tmp/caf\xc3\xa9/\xff", ENOTEMPTY, "Directory not empty (os error 39)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    io::RemovalProblem problem;
    problem.path = row.path;
    if (row.error == 0) {
      problem.mount_point = true;
    } else {
      problem.error = std::error_code(row.error, std::generic_category());
    }
    const io::RemovalDescription parts = io::describe(problem);
    EXPECT_EQ(parts.path, row.path);
    EXPECT_EQ(parts.reason, row.reason);
  }
}

TEST_F(RemoveTreeTest, DirectoriesOfEveryModeGoWithAllTheyHold) {
  const fs::path tree = dir() / "tree";
  const mode_t modes[] = {0000, 0100, 0200, 0300, 0400, 0500, 0600, 0700};
  for (const mode_t mode : modes) fill(tree / std::to_string(mode));
  // Sealed inside sealed: the inner one can be reached only once the outer one is opened.
  fill(tree / "0" / "0");
  give_away(tree);
  set_mode(tree / "0" / "0", 0000);
  for (const mode_t mode : modes) set_mode(tree / std::to_string(mode), mode);
  // The tree's own top too.
  set_mode(tree, 0000);

  EXPECT_EQ(remove_as_owner(tree), REMOVED_WHOLE);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST_F(RemoveTreeTest, LinksAreRemovedAndNeverFollowed) {
  // What every link leads to: a directory and a file the remover owns, in a directory it
  // may not change, so following a link anywhere would show as a change of mode or a loss.
  const fs::path outside = dir() / "outside";
  fill(outside);
  const fs::path tree = dir() / "tree";
  fill(tree / "sealed");
  fs::create_directory_symlink(outside, tree / "to-dir");
  fs::create_symlink(outside / "file", tree / "to-file");
  fs::create_directory_symlink(outside, tree / "sealed" / "to-dir");
  fs::create_symlink(dir() / "nowhere", tree / "dangling");
  const fs::path top_link = dir() / "top-link";
  fs::create_directory_symlink(outside, top_link);
  give_away(outside);
  give_away(tree);
  give_away(top_link);
  set_mode(tree / "sealed", 0000);
  set_mode(outside / "inner", 0500);
  set_mode(outside, 0500);

  struct Row {
    const char* name;
    fs::path path;
  };
  const Row rows[] = {{"a tree holding links", tree}, {"a link in the tree's place", top_link}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(remove_as_owner(row.path), REMOVED_WHOLE);
    EXPECT_FALSE(fs::exists(fs::symlink_status(row.path)));
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0500));
    EXPECT_EQ(fs::status(outside / "inner").permissions(), fs::perms(0500));
    EXPECT_EQ(test_support::read_file(outside / "file"), "left\n");
    EXPECT_EQ(test_support::read_file(outside / "inner" / "file"), "left\n");
  }
}

TEST_F(RemoveTreeTest, AFileOrNothingAtThePath) {
  ASSERT_TRUE(test_support::write_file(dir() / "file", "left\n"));
  give_away(dir() / "file");
  EXPECT_EQ(remove_as_owner(dir() / "file"), REMOVED_WHOLE);
  EXPECT_FALSE(fs::exists(dir() / "file"));
  EXPECT_EQ(remove_as_owner(dir() / "missing"), REMOVED_WHOLE) << "nothing to remove is no problem";
  fill(dir() / "slashed");
  give_away(dir() / "slashed");
  EXPECT_EQ(remove_as_owner(dir().string() + "/slashed/"), REMOVED_WHOLE);
  EXPECT_FALSE(fs::exists(dir() / "slashed"));
}

TEST_F(RemoveTreeTest, GoesOnPastWhatItMayNotRemoveAndNamesTheFirstProblem) {
  if (!AS_ROOT) GTEST_SKIP() << "needs root: an entry of another owner in a tree the remover owns";
  const fs::path tree = dir() / "tree";
  fill(tree / "a");
  fill(tree / "foreign");
  fill(tree / "z");
  give_away(tree);
  // Root's, and not writable by others: its files cannot go, nor its mode change.
  ASSERT_EQ(::chown((tree / "foreign").c_str(), 0, 0), 0);
  set_mode(tree / "foreign", 0755);
  set_mode(tree / "a", 0000);
  set_mode(tree / "z", 0000);

  const ChildEnd end = remove_as_owner(tree);
  EXPECT_EQ(end.status, 0);
  // The one met first of the two entries the remover may not unlink from the foreign
  // directory, in the order it lists them: the file, and the directory, emptied, that it
  // owns.
  const std::string denied = ": Permission denied (os error 13)";
  EXPECT_TRUE(end.text == "`" + (tree / "foreign" / "file").string() + "`" + denied ||
              end.text == "`" + (tree / "foreign" / "inner").string() + "`" + denied)
      << end.text;
  EXPECT_FALSE(fs::exists(tree / "a"));
  EXPECT_FALSE(fs::exists(tree / "z"));
  EXPECT_TRUE(fs::exists(tree / "foreign" / "file"));
  EXPECT_EQ(test_support::listing(tree / "foreign"), "file inner");
}

// An immutable file stays, named, and everything else goes; root included, which has no
// way past the flag but to clear it.
TEST_F(RemoveTreeTest, AnImmutableFileStaysNamedAndTheRestGoes) {
  const fs::path tree = dir() / "tree";
  fill(tree / "a");
  fill(tree);
  ASSERT_TRUE(test_support::write_file(tree / "stuck", "immutable\n"));
  give_away(tree);
  const io::UniqueFd stuck(::open((tree / "stuck").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(stuck.valid());
  int flags = 0;
  if (::ioctl(stuck.get(), FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags on this file system";
  const int immutable = flags | FS_IMMUTABLE_FL;
  if (::ioctl(stuck.get(), FS_IOC_SETFLAGS, &immutable) != 0) GTEST_SKIP() << "cannot make a file immutable here";

  const ChildEnd end = remove_as_owner(tree);
  ASSERT_EQ(::ioctl(stuck.get(), FS_IOC_SETFLAGS, &flags), 0) << "the flag must go, or the file stays for good";
  EXPECT_EQ(end, (ChildEnd{0, "`" + (tree / "stuck").string() + "`: Operation not permitted (os error 1)"}));
  EXPECT_EQ(test_support::listing(tree), "stuck");
}

// Builds `levels` directories, each inside the one before, in `top` (made too), and a file
// at the bottom, with two descriptors at a time: paths far longer than PATH_MAX.
bool build_chain(const fs::path& top, int levels) {
  if (::mkdir(top.c_str(), 0700) != 0) return false;
  io::UniqueFd dir(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; dir && level < levels; ++level) {
    if (::mkdirat(dir.get(), "d", 0700) != 0) return false;
    dir.reset(::openat(dir.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir) return false;
  const io::UniqueFd file(::openat(dir.get(), "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return file.valid();
}

// The descriptors above the standard three that are open.
int open_beyond_standard(int limit) {
  int open = 0;
  for (int fd = 3; fd < limit; ++fd) open += ::fcntl(fd, F_GETFD) == 0 ? 1 : 0;
  return open;
}

// remove_tree(path) on a thread with a stack of `stack` bytes: a walk that recursed would
// overflow it long before the bottom of a deep tree.
std::string removal_line_on_small_stack(const std::string& path, std::size_t stack) {
  struct Job {
    const std::string* path;
    std::string line;
  } job{&path, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    Job& own = *static_cast<Job*>(argument);
    own.line = removal_line(*own.path);
    return nullptr;
  };
  const int started = ::pthread_create(&thread, &attributes, run, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return "no thread: " + std::to_string(started);
  ::pthread_join(thread, nullptr);
  return job.line;
}

// Shared memory when there is some: a hundred thousand directories made and removed cost
// several times as long on a disk, and what is measured here is the walk, not the disk.
fs::path deep_tree_base() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return {};
}

// A tree a hundred thousand levels deep goes whole with five descriptors in all (two to
// spare beside the standard three), with eight, and with twenty thousand, on a thread with
// a 64 KiB stack, and leaves no descriptor open.
TEST(RemoveTreeDepthTest, AHundredThousandLevelsGoWithTwoDescriptorsToSpareAndASmallStack) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "POSIX lists a directory through a descriptor of its own: one more than two to spare";
#endif
  constexpr int LEVELS = 100000;
  const test_support::TempDir dir("vcl-remove-deep", deep_tree_base());
  ASSERT_FALSE(dir.path().empty());
  const fs::path tree = dir.path() / "tree";
  for (const rlim_t limit : {rlim_t{5}, rlim_t{8}, rlim_t{20000}}) {
    SCOPED_TRACE("descriptors: " + std::to_string(limit));
    ASSERT_TRUE(build_chain(tree, LEVELS));
    const ChildEnd end = in_child([&] {
      // The standard three only, then the limit.
      for (int fd = 3; fd < CHILD_PIPE; ++fd) ::close(fd);
      const rlimit descriptors{limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) return std::string("setrlimit failed");
      std::string text = removal_line_on_small_stack(tree.string(), 64 * 1024);
      const int left = open_beyond_standard(std::min(static_cast<int>(limit), CHILD_PIPE));
      if (left != 0) text += " and " + std::to_string(left) + " descriptors left open";
      return text;
    });
    EXPECT_EQ(end, REMOVED_WHOLE);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    // Whatever a failed removal left, so the next row starts anew.
    (void)io::remove_tree(tree.string());
  }
}

// A process without a descriptor to spare cannot even open the directory that holds the
// tree: the problem names the tree, and the tree is all there.
TEST_F(RemoveTreeTest, NoDescriptorToSpareIsTheProblemNamed) {
  const fs::path tree = dir() / "tree";
  fill(tree);
  const ChildEnd end = in_child([&] {
    for (int fd = 3; fd < CHILD_PIPE; ++fd) ::close(fd);
    const rlimit descriptors{3, 3};
    if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) return std::string("setrlimit failed");
    return removal_line(tree.string());
  });
  EXPECT_EQ(end, (ChildEnd{0, "`" + tree.string() + "`: Too many open files (os error 24)"}));
  EXPECT_EQ(test_support::read_file(tree / "inner" / "file"), "left\n");
}

// The mount id of `path` itself (its last component followed when it is a mount point).
std::uint64_t mount_id(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0) return 0;
  return info.stx_mnt_id;
}

// The paths beneath `top`, relative to it and sorted, without entering mount points.
std::string remains(const fs::path& top) {
  std::vector<std::string> paths;
  const std::uint64_t own = mount_id(top);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    paths.push_back(fs::relative(it->path(), top).string());
    if (it->is_directory() && mount_id(it->path()) != own) it.disable_recursion_pending();
  }
  std::sort(paths.begin(), paths.end());
  std::string joined;
  for (const std::string& path : paths) joined += (joined.empty() ? "" : " ") + path;
  return joined;
}

// Mount points in the tree: neither entered, nor emptied, nor changed, nor unmounted. Each
// is made in a mount namespace of a child process, where it ends with the child. What the
// mount shows stays whole, the rest of the tree goes, and the mount point is the problem.
TEST_F(RemoveTreeTest, MountPointsAreLeftAloneNamedAndTheRestGoes) {
#ifdef VCL_BACKEND_POSIX
  GTEST_SKIP() << "POSIX has no mount ids: a bind mount of the tree's own file system shows as a directory";
#endif
  if (!AS_ROOT) GTEST_SKIP() << "needs root: mounts";
  const fs::path outside = dir() / "outside";
  fill(outside);
  set_mode(outside / "inner", 0500);
  const fs::path tree = dir() / "tree";
  const auto mount_point = [&](const char* name) {
    return "`" + (tree / name).string() + "` is a mount point, left alone";
  };
  struct Row {
    const char* name;
    const char* mount_at;  // in the tree
    const char* source;    // what is bound there, in this test's directory; null: a tmpfs
    bool read_only;        // the tree's own mount, made read-only
    std::string line;
    const char* stays;     // what stays of the tree, in the child's namespace
  };
  const Row rows[] = {
      {.name = "a directory from outside, bound",
       .mount_at = "mnt",
       .source = "outside",
       .read_only = false,
       .line = mount_point("mnt"),
       .stays = "mnt"},
      {.name = "a tmpfs deep down",
       .mount_at = "a/b/tmp",
       .source = nullptr,
       .read_only = false,
       .line = mount_point("a/b/tmp"),
       .stays = "a a/b a/b/tmp"},
      {.name = "a file from outside, bound over a file",
       .mount_at = "f",
       .source = "outside/file",
       .read_only = false,
       .line = mount_point("f"),
       .stays = "f"},
      {.name = "the directory holding the tree, bound inside it",
       .mount_at = "loop",
       .source = ".",
       .read_only = false,
       .line = mount_point("loop"),
       .stays = "loop"},
      {.name = "the tree's own file system read-only",
       .mount_at = "",
       .source = "tree",
       .read_only = true,
       .line = "`" + (tree / "file").string() + "`: Read-only file system (os error 30)",
       .stays = "file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.read_only) {
      ASSERT_TRUE(test_support::write_file(tree / "file", "left\n"));
    } else {
      fill(tree);
      fill(tree / "a" / "b");
      set_mode(tree / "a", 0000);
    }
    const fs::path at = tree / row.mount_at;
    if (row.source == nullptr || fs::is_directory(dir() / row.source)) {
      fs::create_directories(at);
    } else {
      ASSERT_TRUE(test_support::write_file(at, "covered\n"));
    }
    const ChildEnd end = in_child([&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "no mount namespace";
      }
      if (row.source == nullptr) {
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0 ||
            !test_support::write_file(at / "mounted", "on the tmpfs\n")) {
          return "no tmpfs";
        }
      } else if (::mount((dir() / row.source).c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 (row.read_only &&
                  ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)) {
        return "no bind mount";
      }
      std::string text = removal_line(tree.string());
      text += "\nstays: " + remains(tree);
      if (row.source == nullptr) text += "\nmounted: " + test_support::read_file(at / "mounted").value_or("gone");
      return text;
    });
    std::string expected = row.line + "\nstays: " + row.stays;
    if (row.source == nullptr) expected += "\nmounted: on the tmpfs\n";
    EXPECT_EQ(end, (ChildEnd{0, expected}));
    EXPECT_EQ(remains(outside), "file inner inner/file");
    EXPECT_EQ(fs::status(outside / "inner").permissions(), fs::perms(0500));
    EXPECT_EQ(test_support::read_file(outside / "file"), "left\n");
    EXPECT_EQ(test_support::read_file(outside / "inner" / "file"), "left\n");
    // The mount ended with the child's namespace: what stays can go now.
    open_up(tree);
    EXPECT_EQ(removal_line(tree.string()), "");
  }
}

}  // namespace
