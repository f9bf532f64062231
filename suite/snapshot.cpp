/*
 * Copies a directory tree through open descriptors while holding it to limits on entries and
 * bytes. take_snapshot opens the source, makes a private target and hands both to copy_tree, which
 * walks the source with a CopyVisitor. The visitor creates each entry in the target and notes it
 * in the shared Snapshot record, whose first problem ends the copy. take_snapshot then removes a
 * copy that has a problem and clears its lists.
 */
#include "suite/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/fd.hpp"
#include "io/remove_tree.hpp"
#include "io/tree_walk.hpp"
#include "text/utf8.hpp"

namespace suite {

namespace {

constexpr mode_t PRIVATE_DIR = 0700;

std::string errno_text(int code) { return plain_form(proc::IoError::from_errno(code)); }

std::string too_many() { return "it holds more than " + std::to_string(SNAPSHOT_ENTRIES) + " entries"; }
std::string too_large() { return "its files hold more than " + std::to_string(SNAPSHOT_BYTES >> 20) + " MiB"; }

// Reads at most `bound` + 1 bytes of `fd` into `out`: more than `bound` means the file is
// larger than what is left, however it grows meanwhile.
int read_bounded(int fd, std::size_t bound, std::string& out) {
  char buffer[16 * 1024];
  while (out.size() <= bound) {
    // The extra byte shows that there was more: with a bound of 10 at most 11 bytes are read, and
    // with 0 a single byte tells an empty file from one that does not fit.
    const std::size_t want = std::min(sizeof buffer, bound + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return 0;
}

// The walk over the tree being copied, the copy's directory kept in step with it: the one
// being filled, opened from the one above on the way down and its parent on the way up.
class CopyVisitor : public io::TreeVisitor {
 public:
  // `mode_of` and `record` are kept by reference and must outlive the visitor.
  CopyVisitor(int to, const ModeOf& mode_of, bool skip_mounts, Snapshot& record)
      : top_(to), mode_of_(mode_of), skip_mounts_(skip_mounts), record_(record) {}

  bool entry(int dir, const std::string& name, const std::string& path, const io::TreeNode& node,
             bool& enter) override {
    // Tested before the entry is added, so the list never grows past the limit; the top counts
    // when the caller has listed it already.
    if (record_.entries.size() >= SNAPSHOT_ENTRIES) return problem(too_many());
    // Compared with the top as noted by entered(), which must therefore have been called for the
    // top before any entry is offered.
    if (!node.on_mount_of(top_node_)) {
      if (!skip_mounts_) return problem(shown_path(path) + " is a mount point");
      record_.not_saved.push_back(path);
      return true;
    }
    const mode_t mode = node.mode & 07777;
    if (S_ISDIR(node.mode)) {
      // The final mode waits for left(), as a directory without write permission could not be
      // filled.
      if (::mkdirat(target(), name.c_str(), PRIVATE_DIR) != 0) return copy_failed(path, errno);
      // Listed before its contents are visited, which puts parents ahead of their children. The
      // mode noted is the source's, not the one the copy gets.
      record_.entries.push_back({path, EntryKind::directory, mode});
      enter = true;
      return true;
    }
    if (S_ISREG(node.mode)) return copy_file(dir, name, path, node);
    if (S_ISLNK(node.mode)) return copy_link(dir, name, path, node);
    // One named pipe, socket or device refuses the whole copy rather than being left out in
    // silence.
    return problem(shown_path(path) + " is neither a file, a directory nor a symbolic link");
  }

  bool entered(int fd, const std::string& name, const std::string& path, const io::TreeNode& node) override {
    // The top of the copy is already open as top_, so there is nothing to open or make here.
    if (path.empty()) {
      top_node_ = node;
      return true;
    }
    // Made 0700 whatever the umask, so that it can be filled.
    io::UniqueFd next(::openat(target(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next || ::fchmod(next.get(), PRIVATE_DIR) != 0) return copy_failed(path, errno);
    (void)fd;
    current_ = std::move(next);
    ++depth_;
    return true;
  }

  // Gives a directory its mode once everything in it is copied, then moves back to its parent; a
  // negative `parent` marks the top of the walk.
  bool left(int parent, int /*fd*/, const std::string& /*name*/, const std::string& path) override {
    const mode_t mode = mode_of_(path, EntryKind::directory);
    if (parent < 0) {
      if (mode != PRIVATE_DIR && ::fchmod(top_, mode) != 0) return copy_failed(path, errno);
      return true;
    }
    // The way up is opened before the mode is set, which may close the directory.
    io::UniqueFd up;
    // From depth 3 the parent is opened and depth_ becomes 2. From depth 1 `up` stays empty, and
    // target() then falls back to top_.
    if (depth_-- > 1) {
      up.reset(::openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!up) return copy_failed(path, errno);
    }
    if (mode != PRIVATE_DIR && ::fchmod(current_.get(), mode) != 0) return copy_failed(path, errno);
    current_ = std::move(up);
    return true;
  }

  // Puts an error of the walk itself into words; E2BIG is taken as its entry limit and ESTALE as
  // an entry that is no longer the one looked at.
  void failed(const std::string& path, int error) override {
    if (error == E2BIG) {
      problem(too_many());
    } else if (error == ESTALE) {
      problem(shown_path(path) + " changed while it was copied");
    } else {
      problem("cannot open " + shown_path(path) + ": " + errno_text(error));
    }
  }

 private:
  int target() const { return current_ ? current_.get() : top_; }

  // Keeps the first reason only, so a later failure cannot hide the cause. It returns false so
  // that a callback can report and stop in one statement.
  bool problem(std::string why) {
    if (record_.problem.empty()) record_.problem = std::move(why);
    return false;
  }
  bool copy_failed(const std::string& path, int error) {
    return problem("cannot copy " + shown_path(path) + ": " + errno_text(error));
  }

  bool copy_file(int dir, const std::string& name, const std::string& path, const io::TreeNode& node) {
    // O_NONBLOCK keeps the open from waiting should a named pipe have taken the file's place since
    // it was looked at, and O_NOFOLLOW refuses a link there.
    const io::UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    io::TreeNode opened;
    int error = file ? io::look_self(file.get(), opened) : errno;
    // What was opened must be what the walk looked at, or the mode and times in `node` would
    // belong to another file.
    if (error == 0 && !opened.same_as(node)) error = ESTALE;
    std::string bytes;
    // Cannot wrap below zero, as record_.bytes grows only after the check below. With 10 MiB
    // copied, 6 are left, and a file of 7 is read to 6 MiB and one byte, then refused.
    const std::size_t left = SNAPSHOT_BYTES - record_.bytes;
    if (error == 0) error = read_bounded(file.get(), left, bytes);
    if (error != 0) return problem("cannot read " + shown_path(path) + ": " + errno_text(error));
    if (bytes.size() > left) return problem(too_large());
    record_.bytes += bytes.size();
    const mode_t mode = mode_of_(path, EntryKind::file);
    io::UniqueFd copy(::openat(target(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // The umask may have taken bits from the mode given to openat, so it is set again exactly.
    if (!copy || ::fchmod(copy.get(), mode) != 0) return copy_failed(path, errno);
    const struct timespec times[2] = {node.accessed, node.modified};
    std::error_code written = io::write_all(copy.get(), bytes);
    // Set after the writing, which would otherwise move the modification time to now.
    if (!written && ::futimens(copy.get(), times) != 0) written = io::last_error();
    // Closing can report a failed write, so it counts as an error, but an earlier one is kept.
    if (const std::error_code closed = copy.close(); !written) written = closed;
    if (written) return copy_failed(path, written.value());
    record_.entries.push_back({path, EntryKind::file, node.mode & 07777});
    return true;
  }

  bool copy_link(int dir, const std::string& name, const std::string& path, const io::TreeNode& node) {
    // One byte more than the size seen: for a size of 5, a result of 6 fills the buffer and means
    // the link may have been cut, so it is refused.
    std::string link(static_cast<std::size_t>(node.size) + 1, '\0');
    const ssize_t size = ::readlinkat(dir, name.c_str(), link.data(), link.size());
    if (size < 0 || static_cast<std::size_t>(size) >= link.size()) {
      return problem("cannot read the link " + shown_path(path));
    }
    link.resize(static_cast<std::size_t>(size));
    // The link's text is copied as it is, whether or not its target exists.
    if (::symlinkat(link.c_str(), target(), name.c_str()) != 0) return copy_failed(path, errno);
    record_.entries.push_back({path, EntryKind::link, node.mode & 07777});
    return true;
  }

  const int top_;
  const ModeOf& mode_of_;
  const bool skip_mounts_;
  Snapshot& record_;
  io::TreeNode top_node_;
  io::UniqueFd current_;  // the copy's directory being filled, when below the top
  std::size_t depth_ = 0;  // of current_ below the top
};

}  // namespace

std::string shown_path(const std::string& relative) {
  return text::decode_lossy(relative.empty() ? std::string(".") : relative);
}

proc::IoStatus make_private_dir(const std::string& path) {
  // mkdir fails on a path that exists, and chmod is then not reached, so the mode of something
  // already there is not touched.
  if (::mkdir(path.c_str(), PRIVATE_DIR) != 0 || ::chmod(path.c_str(), PRIVATE_DIR) != 0) {
    return proc::IoError::from_errno(errno, path);
  }
  return io::Unit{};
}

proc::IoStatus create_file(const std::string& path, std::string_view bytes, mode_t mode, const struct timespec* times) {
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd || ::fchmod(fd.get(), mode) != 0) return proc::IoError::from_errno(errno, path);
  std::error_code error = io::write_all(fd.get(), bytes);
  if (!error && times != nullptr && ::futimens(fd.get(), times) != 0) error = io::last_error();
  if (const std::error_code closed = fd.close(); !error) error = closed;
  if (error) return proc::IoError::from_error_code(error, path);
  return io::Unit{};
}

// The walk's result is dropped because the visitor has put any problem in `record`. The walk's
// limit is one lower since the top takes one of the 4096 entries.
void copy_tree(int from, int to, const ModeOf& mode_of, bool skip_mounts, Snapshot& record) {
  CopyVisitor visitor(to, mode_of, skip_mounts, record);
  (void)io::walk_tree(from, visitor, SNAPSHOT_ENTRIES - 1);
}

Snapshot take_snapshot(const std::string& root, const std::string& to) {
  Snapshot snapshot;
  const io::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!dir || ::fstat(dir.get(), &info) != 0) {
    snapshot.problem = "cannot open it: " + errno_text(errno);
    return snapshot;
  }
  // Returns without the removal below: when `to` existed already, it is not this function's to
  // delete.
  if (const proc::IoStatus made = make_private_dir(to); !made.ok()) {
    snapshot.problem = "cannot make its copy: " + plain_form(made.error());
    return snapshot;
  }
  const io::UniqueFd copy(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!copy) {
    snapshot.problem = "cannot make its copy: " + errno_text(errno);
  } else {
    // Listed here because the visitor does not list the top, and before the copy so that it comes
    // first and is counted.
    snapshot.entries.push_back({"", EntryKind::directory, info.st_mode & 07777});
    const ModeOf private_modes = [](const std::string&, EntryKind kind) -> mode_t {
      return kind == EntryKind::directory ? PRIVATE_DIR : 0600;
    };
    copy_tree(dir.get(), copy.get(), private_modes, true, snapshot);
  }
  // A partial copy is not kept, and the lists are emptied so that they do not describe files that
  // are gone; `problem` stays to tell the caller why.
  if (!snapshot.problem.empty()) {
    (void)io::remove_tree(to);
    snapshot.entries.clear();
    snapshot.not_saved.clear();
  }
  return snapshot;
}

}  // namespace suite
