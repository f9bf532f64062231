/*
 * Puts a sandbox back from its snapshot, and writes and reads the table of modes that goes with
 * it. restore_sandbox_main reads the table from standard input, parse_mode_lines decodes what
 * mode_lines wrote, and restore_sandbox does the work: it opens and checks the root, walks it
 * twice with EmptyingVisitor, first to look and then to remove, and has copy_tree fill it.
 * Problems travel as strings in which empty means success, and the first one ends the restore with
 * status 125.
 */
#include "suite/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/fd.hpp"
#include "io/tree_walk.hpp"
#include "text/debug_form.hpp"

namespace suite {

namespace {

// With these flags the open fails on a symbolic link in the last part of the path and on anything
// that is no directory; open_root tells those cases by errno.
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view USAGE = "usage: version_changelog --restore-sandbox SNAPSHOT SANDBOX <MODES\n";

std::string errno_text(int code) { return plain_form(proc::IoError::from_errno(code)); }

std::string shown(std::string_view path) {
  std::string out;
  text::append_line_escaped(out, path);
  return out;
}

// Escapes just what would upset the line format: control bytes, DEL and the backslash itself, each
// as a backslash and three octal digits. A line feed (0x0a) becomes \012 and a backslash (0x5c)
// \134; spaces and bytes from 0x80 up stay as they are.
void append_path(std::string& out, std::string_view path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || byte == '\\') {
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
}

// Undoes append_path; absent when a backslash is not followed by three octal digits that fit in a
// byte.
std::optional<std::string> decoded_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // The last digit, at i + 3, must lie inside the text: "\012" has size 4, so index 3 just
    // passes.
    if (i + 3 >= text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = 1; k <= 3; ++k) {
      const char digit = text[i + k];
      if (digit < '0' || digit > '7') return std::nullopt;
      value = value * 8 + (digit - '0');
    }
    // Three octal digits reach 511: \377 is the last that fits, \400 would be 256.
    if (value > 0xff) return std::nullopt;
    out += static_cast<char>(value);
    // Skips the digits; the loop's own step passes the backslash.
    i += 3;
  }
  return out;
}

// Looks at every directory of the sandbox before anything changes (`remove` false), or
// empties it (`remove` true), checking again as it goes.
class EmptyingVisitor : public io::TreeVisitor {
 public:
  EmptyingVisitor(const std::string& sandbox, bool remove) : sandbox_(sandbox), remove_(remove) {}

  bool entry(int dir, const std::string& name, const std::string& path, const io::TreeNode& node,
             bool& enter) override {
    // Compares with the root, so entered must have set top_ before the first entry is looked at.
    if (!node.on_mount_of(top_)) return refuse(path, "is a mount point");
    if (node.is_directory()) {
      if (node.owner != ::geteuid()) return refuse(path, "is owned by another user");
      if ((node.mode & S_IWOTH) != 0) return refuse(path, "is writable by others");
      // The walk goes in; the directory itself is removed in left, when its entries are gone.
      enter = true;
      return true;
    }
    // Without AT_REMOVEDIR this removes a link itself and not what it points to. An entry that is
    // already gone counts as removed.
    if (remove_ && ::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return failed_at(path, "cannot remove", errno);
    return true;
  }

  // A directory of the user's own that it closed to itself: opened to it again.
  bool unlistable(int dir, const std::string& name, const io::TreeNode& node) override {
    // Goes by name, and AT_SYMLINK_NOFOLLOW keeps a link put in the directory's place from passing
    // the change on to its target. The owner is tested first, so another user's directory is not
    // touched.
    return node.owner == ::geteuid() &&
           ::fchmodat(dir, name.c_str(), (node.mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // A directory of the user's own, the root included, that it closed to itself is opened to
  // it before its entries are looked at.
  bool entered(int fd, const std::string& /*name*/, const std::string& path, const io::TreeNode& node) override {
    if (path.empty()) top_ = node;
    // Entries cannot be unlinked from a directory its owner may not write and search. The other
    // bits stay: 0500 becomes 0700, 0055 becomes 0755. This happens in the looking walk too, which
    // removes nothing but may change modes.
    if ((node.mode & S_IRWXU) != S_IRWXU && ::fchmod(fd, (node.mode & 07777) | S_IRWXU) != 0) {
      return failed_at(path, "cannot open", errno);
    }
    return true;
  }

  bool left(int parent, int /*fd*/, const std::string& name, const std::string& path) override {
    // The root has no parent here (a negative descriptor) and stays, because restore_sandbox
    // copies into the descriptor it holds.
    if (remove_ && parent >= 0 && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return failed_at(path, "cannot remove", errno);
    }
    return true;
  }

  void failed(const std::string& path, int error) override {
    if (error == ESTALE) {
      refuse(path, "changed while it was looked at");
    } else {
      failed_at(path, "cannot open", error);
    }
  }

  // The first problem met; later ones do not replace it. restore_sandbox returns this string when
  // a walk fails, so a callback that stops the walk has to see that it is set.
  std::string problem;

 private:
  std::string full(const std::string& path) const { return path.empty() ? sandbox_ : sandbox_ + "/" + path; }
  bool refuse(const std::string& path, std::string_view why) {
    if (problem.empty()) problem = shown(full(path)) + " " + std::string(why) + ", so the sandbox is left as it is";
    return false;
  }
  bool failed_at(const std::string& path, std::string_view what, int error) {
    if (problem.empty()) problem = std::string(what) + " " + shown(full(path)) + ": " + errno_text(error);
    return false;
  }

  // A reference: the string must outlive the visitor.
  const std::string& sandbox_;
  const bool remove_;
  io::TreeNode top_;
};

// Why the sandbox root, open as `root`, may not be restored into; empty when it may.
std::string refusal_of_root(int root, const std::string& sandbox) {
  io::TreeNode node;
  // Asks the open descriptor and not the path, so the answer is about the very directory that is
  // emptied next, even if the name is moved meanwhile.
  if (const int error = io::look_self(root, node)) {
    return "cannot look at " + shown(sandbox) + ": " + errno_text(error);
  }
  if (node.owner != ::geteuid()) return shown(sandbox) + " is owned by another user, so it is left as it is";
  if ((node.mode & S_IWOTH) != 0) return shown(sandbox) + " is writable by others, so it is left as it is";
  return "";
}

// The sandbox root opened in `holder`, made when it does not exist; a file or link of the
// user's own in its place goes first. -1 with `why` set when it cannot be had.
int open_root(int holder, const std::string& name, const std::string& sandbox, std::string& why) {
  // Each pass opens the root or clears one obstacle. A link in its place needs all three: the
  // first removes it, the second finds nothing and makes the directory, the third opens it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::openat(holder, name.c_str(), DIR_FLAGS);
    if (fd >= 0) return fd;
    io::TreeNode node;
    // Kept because look_at may overwrite errno, and the branches below choose by the error of the
    // open.
    const int error = errno;
    if (error == ENOENT) {
      // EEXIST means that something appeared since the open; the next pass deals with it.
      if (::mkdirat(holder, name.c_str(), 0700) != 0 && errno != EEXIST) break;
      continue;
    }
    if (io::look_at(holder, name.c_str(), AT_SYMLINK_NOFOLLOW, node) != 0) break;
    if (node.owner != ::geteuid()) {
      why = shown(sandbox) + " is owned by another user, so it is left as it is";
      return -1;
    }
    if (error == EACCES && node.is_directory()) {
      if (::fchmodat(holder, name.c_str(), (node.mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) break;
    } else if (error == ELOOP || error == ENOTDIR) {
      if (::unlinkat(holder, name.c_str(), 0) != 0) break;
    } else {
      // Put back for the message after the loop.
      errno = error;
      break;
    }
  }
  why = "cannot open " + shown(sandbox) + ": " + errno_text(errno);
  return -1;
}

}  // namespace

// One line per entry but links: four octal digits, a space, the path. A file "a b" with mode 0644
// gives "0644 a b".
std::string mode_lines(const std::vector<SnapshotEntry>& entries) {
  std::string out;
  for (const SnapshotEntry& entry : entries) {
    if (entry.kind == EntryKind::link) continue;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04o ", static_cast<unsigned>(entry.mode & 07777));
    out += digits;
    // The root's path is empty, which parse_mode_lines would refuse as too short a line, so it is
    // written as ".".
    append_path(out, entry.path.empty() ? "." : entry.path);
    out += '\n';
  }
  return out;
}

std::optional<ModeMap> parse_mode_lines(std::string_view text) {
  ModeMap modes;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without a line feed may have been cut short, so the whole table is refused.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Four digits, a space and at least one byte of path. The split goes by position, so a path
    // may hold spaces.
    if (line.size() < 6 || line[4] != ' ') return std::nullopt;
    mode_t mode = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      if (line[i] < '0' || line[i] > '7') return std::nullopt;
      mode = mode * 8 + static_cast<mode_t>(line[i] - '0');
    }
    std::optional<std::string> path = decoded_path(line.substr(5));
    if (!path) return std::nullopt;
    // "." turns back into the empty path of the root.
    modes[*path == "." ? std::string() : *path] = mode;
  }
  return modes;
}

std::string restore_sandbox(const std::string& snapshot, const std::string& sandbox, const ModeMap& modes) {
  // Opened before anything of the sandbox is touched, so a missing snapshot costs nothing.
  const io::UniqueFd from(::open(snapshot.c_str(), DIR_FLAGS));
  if (!from) return "cannot open the snapshot " + shown(snapshot) + ": " + errno_text(errno);
  // Without its trailing slashes the path splits into holder and name: "/tmp/box/" gives "/tmp"
  // and "box", "/box" gives "/" and "box", and "box" gives "." and "box".
  std::string trimmed = sandbox;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string holder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  // "/" leaves an empty name, and "." or ".." would mean the holder or its parent.
  if (name.empty() || name == "." || name == "..") return shown(sandbox) + " names no sandbox";
  // The directory that holds the sandbox is reached as the path names it; nothing beneath
  // it is reached but from the root's own descriptor.
  const io::UniqueFd holder(::open(holder_path.c_str(), io::PASSAGE_FLAGS));
  if (!holder) return "cannot open " + shown(holder_path) + ": " + errno_text(errno);
  std::string why;
  const io::UniqueFd root(open_root(holder.get(), name, trimmed, why));
  if (!root) return why;
  if (why = refusal_of_root(root.get(), trimmed); !why.empty()) return why;
  // The first walk sees the whole tree, so a mount or another user's directory deep inside stops
  // the restore before anything is removed. The second checks again, as the tree may have changed
  // in between.
  for (const bool remove : {false, true}) {
    EmptyingVisitor visitor(trimmed, remove);
    if (!io::walk_tree(root.get(), visitor)) return visitor.problem;
  }
  Snapshot copied;
  // A path the table does not name is open to its owner alone.
  const ModeOf mode_of = [&](const std::string& path, EntryKind kind) -> mode_t {
    const auto found = modes.find(path);
    if (found != modes.end()) return found->second;
    return kind == EntryKind::directory ? 0700 : 0600;
  };
  copy_tree(from.get(), root.get(), mode_of, false, copied);
  // The old content is gone by now, so a failure here can leave the sandbox partly filled;
  // rerun.sh then stops and does not start the program.
  if (!copied.problem.empty()) return "cannot copy the snapshot into " + shown(trimmed) + ": " + copied.problem;
  return "";
}

int restore_sandbox_main(int argc, char** argv) {
  std::string input;
  // The program, the option and two paths make four. The count is tested first, so a wrong call
  // does not wait for standard input.
  if (argc != 4 || io::read_into(STDIN_FILENO, input)) {
    (void)io::write_all(STDERR_FILENO, USAGE);
    return 125;
  }
  const std::optional<ModeMap> modes = parse_mode_lines(input);
  std::string problem = modes ? restore_sandbox(argv[2], argv[3], *modes) : "the modes on standard input are garbled";
  if (problem.empty()) return 0;
  (void)io::write_all(STDERR_FILENO, "rerun.sh: " + problem + "\n");
  return 125;
}

}  // namespace suite
