// remove_tree against real trees: directories of every mode their owner may set, links that
// lead out of the tree, and entries the remover may not remove. Modes bind only for an
// unprivileged user: the trees are built here, and removed in a child process that, when
// this one runs as root, has become nobody and owns everything in them.
#include "io/remove_tree.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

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

// The error number remove_tree(path) returns in a child that is nobody when this test is
// root, or -1 when the child did not end normally.
int remove_as_owner(const fs::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (AS_ROOT && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(255);
    ::_exit(io::remove_tree(path.string()).value());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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

  EXPECT_EQ(remove_as_owner(tree), 0);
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
    EXPECT_EQ(remove_as_owner(row.path), 0);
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
  EXPECT_EQ(remove_as_owner(dir() / "file"), 0);
  EXPECT_FALSE(fs::exists(dir() / "file"));
  EXPECT_EQ(remove_as_owner(dir() / "missing"), 0) << "nothing to remove is no error";
  fill(dir() / "slashed");
  give_away(dir() / "slashed");
  EXPECT_EQ(remove_as_owner(dir().string() + "/slashed/"), 0);
  EXPECT_FALSE(fs::exists(dir() / "slashed"));
}

TEST_F(RemoveTreeTest, GoesOnPastWhatItMayNotRemoveAndReturnsTheFirstError) {
  if (!AS_ROOT) GTEST_SKIP() << "needs root: an entry of another owner in a tree the remover owns";
  const fs::path tree = dir() / "tree";
  fill(tree / "a");
  fill(tree / "foreign");
  fill(tree / "z");
  give_away(tree);
  // Root's, and not writable by others: its file cannot go, nor its mode change.
  ASSERT_EQ(::chown((tree / "foreign").c_str(), 0, 0), 0);
  set_mode(tree / "foreign", 0755);
  set_mode(tree / "a", 0000);
  set_mode(tree / "z", 0000);

  EXPECT_EQ(remove_as_owner(tree), EACCES);
  EXPECT_FALSE(fs::exists(tree / "a"));
  EXPECT_FALSE(fs::exists(tree / "z"));
  EXPECT_TRUE(fs::exists(tree / "foreign" / "file"));
}

}  // namespace
