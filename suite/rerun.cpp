#include "suite/rerun.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "io/fd.hpp"
#include "io/remove_tree.hpp"
#include "suite/capture.hpp"
#include "suite/fixture.hpp"
#include "proc/teardown.hpp"
#include "text/debug_form.hpp"
#include "text/shell_quote.hpp"
#include "text/utf8.hpp"

namespace suite {

namespace {

// Read on every case thread, set between cases.

constexpr std::size_t SNAPSHOT_ENTRIES = 4096;
constexpr std::size_t SNAPSHOT_BYTES = std::size_t{16} << 20;
constexpr std::size_t TAIL_BYTES = 2048;
constexpr std::size_t STDIN_SHOWN = 200;
constexpr mode_t PRIVATE_DIR = 0700;
constexpr mode_t PRIVATE_FILE = 0600;
constexpr mode_t PRIVATE_SCRIPT = 0700;

std::string errno_text(int code) { return plain_form(proc::IoError::from_errno(code)); }

// ---- Files of the bundle ------------------------------------------------------------------

// Makes the directory `path`, which must not exist, with exactly the owner's permissions
// (whatever the umask).
proc::IoStatus make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), PRIVATE_DIR) != 0 || ::chmod(path.c_str(), PRIVATE_DIR) != 0) {
    return proc::IoError::from_errno(errno, path);
  }
  return io::Unit{};
}

// Creates the file `path`, which must not exist (no link is followed), with `bytes` and
// exactly `mode`, and, when given, the access and modification times `times`.
proc::IoStatus create_file(const std::string& path, std::string_view bytes, mode_t mode,
                     const struct timespec* times = nullptr) {
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd || ::fchmod(fd.get(), mode) != 0) return proc::IoError::from_errno(errno, path);
  std::error_code error = io::write_all(fd.get(), bytes);
  if (!error && times != nullptr && ::futimens(fd.get(), times) != 0) error = io::last_error();
  if (const std::error_code closed = fd.close(); !error) error = closed;
  if (error) return proc::IoError::from_error_code(error, path);
  return io::Unit{};
}

// Entries each ended by a NUL, as /proc shows a process's arguments and environment.
std::string nul_ended(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    out += item;
    out += '\0';
  }
  return out;
}

// `bytes` on one line as the block shows them: control characters, non-printable characters
// and bytes that are not UTF-8 escaped as the diagnostic form escapes them, quotes and
// backslashes as they are.
std::string escaped(std::string_view bytes) {
  std::string out;
  text::append_line_escaped(out, bytes);
  return out;
}

// ---- Snapshot ------------------------------------------------------------------------------

enum class EntryKind { directory, file, link };

struct SnapshotEntry {
  std::string path;  // relative to the sandbox root; empty for the root itself
  EntryKind kind;
  mode_t mode;  // permission bits
};

struct Snapshot {
  std::vector<SnapshotEntry> entries;  // parents before their children, names in byte order
  std::string problem;                 // why it was not taken; empty when it was
  std::size_t bytes = 0;
};

std::string shown_path(const std::string& relative) {
  return text::decode_lossy(relative.empty() ? std::string(".") : relative);
}

// The names in the open directory `dir`, without "." and "..", in byte order (so a script
// made from them reads the same every time); or the error.
io::Result<std::vector<std::string>, int> names_in(int dir) {
  const int listing = ::dup(dir);
  if (listing < 0) return io::fail(errno);
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    const int error = errno;
    ::close(listing);
    return io::fail(error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return io::fail(error);
  std::sort(names.begin(), names.end());
  return names;
}

// Copies what the open directory `dir` (at `relative` in the sandbox) holds into the
// existing directory `to`, through descriptors, so that no link in the sandbox is followed.
// Stops at the first problem, which it records.
void copy_entries(int dir, const std::string& relative, const std::string& to, Snapshot& snapshot) {
  const auto names = names_in(dir);
  if (!names) {
    snapshot.problem = "cannot list " + shown_path(relative) + ": " + errno_text(names.error());
    return;
  }
  for (const std::string& name : *names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    const std::string target = to + "/" + name;
    if (snapshot.entries.size() >= SNAPSHOT_ENTRIES) {
      snapshot.problem = "it holds more than " + std::to_string(SNAPSHOT_ENTRIES) + " entries";
      return;
    }
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      snapshot.problem = "cannot look at " + shown_path(path) + ": " + errno_text(errno);
      return;
    }
    const mode_t mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      const io::UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        snapshot.problem = "cannot open " + shown_path(path) + ": " + errno_text(errno);
        return;
      }
      if (const proc::IoStatus made = make_private_dir(target); !made.ok()) {
        snapshot.problem = "cannot copy " + shown_path(path) + ": " + plain_form(made.error());
        return;
      }
      snapshot.entries.push_back({path, EntryKind::directory, mode});
      copy_entries(sub.get(), path, target, snapshot);
      if (!snapshot.problem.empty()) return;
    } else if (S_ISREG(info.st_mode)) {
      if (static_cast<std::size_t>(info.st_size) > SNAPSHOT_BYTES - snapshot.bytes) {
        snapshot.problem = "its files hold more than " + std::to_string(SNAPSHOT_BYTES >> 20) + " MiB";
        return;
      }
      const io::UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      io::Result<std::string> bytes = file ? io::read_all(file.get()) : io::Result<std::string>(io::last_error());
      if (!bytes.ok()) {
        snapshot.problem =
            "cannot read " + shown_path(path) + ": " + plain_form(proc::IoError::from_error_code(bytes.error()));
        return;
      }
      snapshot.bytes += bytes->size();
      if (snapshot.bytes > SNAPSHOT_BYTES) {
        snapshot.problem = "its files hold more than " + std::to_string(SNAPSHOT_BYTES >> 20) + " MiB";
        return;
      }
      const struct timespec times[2] = {info.st_atim, info.st_mtim};
      if (const proc::IoStatus made = create_file(target, *bytes, PRIVATE_FILE, times); !made.ok()) {
        snapshot.problem = "cannot copy " + shown_path(path) + ": " + plain_form(made.error());
        return;
      }
      snapshot.entries.push_back({path, EntryKind::file, mode});
    } else if (S_ISLNK(info.st_mode)) {
      std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
      const ssize_t size = ::readlinkat(dir, name.c_str(), link.data(), link.size());
      if (size < 0 || static_cast<std::size_t>(size) >= link.size()) {
        snapshot.problem = "cannot read the link " + shown_path(path);
        return;
      }
      link.resize(static_cast<std::size_t>(size));
      if (::symlink(link.c_str(), target.c_str()) != 0) {
        snapshot.problem = "cannot copy " + shown_path(path) + ": " + errno_text(errno);
        return;
      }
      snapshot.entries.push_back({path, EntryKind::link, mode});
    } else {
      snapshot.problem = shown_path(path) + " is neither a file, a directory nor a symbolic link";
      return;
    }
  }
}

// The sandbox at `root` copied to `to` (which must not exist). What cannot be copied whole
// leaves no copy, and the problem says why.
Snapshot take_snapshot(const std::string& root, const std::string& to) {
  Snapshot snapshot;
  const io::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!dir || ::fstat(dir.get(), &info) != 0) {
    snapshot.problem = "cannot open it: " + errno_text(errno);
    return snapshot;
  }
  if (const proc::IoStatus made = make_private_dir(to); !made.ok()) {
    snapshot.problem = "cannot make its copy: " + plain_form(made.error());
    return snapshot;
  }
  snapshot.entries.push_back({"", EntryKind::directory, info.st_mode & 07777});
  copy_entries(dir.get(), "", to, snapshot);
  if (!snapshot.problem.empty()) {
    (void)io::remove_tree(to);
    snapshot.entries.clear();
  }
  return snapshot;
}

// ---- rerun.sh -------------------------------------------------------------------------------

std::string octal(mode_t mode) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (mode & 7)));
    mode >>= 3;
  } while (mode != 0);
  while (digits.size() < 3) digits.insert(digits.begin(), '0');
  return digits;
}

// Entries that env can set: a name that is not empty, then "=". A process may have been
// given others; they cannot be given again.
bool settable(const std::string& entry) {
  const std::size_t eq = entry.find('=');
  return eq != std::string::npos && eq > 0;
}

struct ScriptInput {
  std::string_view title;
  const std::string& sandbox;
  const Snapshot& snapshot;
  const std::optional<std::string>& cwd;
  const std::string& program;
  const std::vector<std::string>& argv;  // argv[0] is not given again: env passes the program's path
  const std::vector<std::string>& envp;
};

// `chmod MODE 'PATH'...` for each mode among `entries`, in their order, one path a line;
// consecutive entries of one mode share a command.
void append_modes(std::string& out, const std::vector<const SnapshotEntry*>& entries) {
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    while (end < entries.size() && entries[end]->mode == entries[i]->mode) ++end;
    out += "chmod " + octal(entries[i]->mode) + " \\\n";
    for (std::size_t k = i; k < end; ++k) {
      // "./" first: a name that starts with "-" is no option.
      out += "  " + text::shell_quoted(entries[k]->path.empty() ? "." : "./" + entries[k]->path) + " \\\n";
    }
    out += "  || fail \"cannot set the modes in $sandbox\"\n";
    i = end;
  }
}

// What every rerun.sh says and does first, after its title line.
constexpr std::string_view SCRIPT_HEAD =
    "#\n"
    "# Puts the sandbox back as it was just before that run, then starts the same program with\n"
    "# the same arguments, exactly the same environment (nothing of the shell that runs this),\n"
    "# the same standard input, in the same working directory, and exits with its status; or\n"
    "# with 125 when it cannot. Start it as `sh PATH/rerun.sh`, from any directory, in any\n"
    "# environment; it reads the files beside it.\n"
    "set -u\n"
    "unset CDPATH\n"
    "PATH=/usr/bin:/bin${PATH:+:$PATH}\n"
    "fail() { printf 'rerun.sh: %s\\n' \"$1\" >&2; exit 125; }\n";

std::string rerun_script(const ScriptInput& in) {
  std::string out = "#!/bin/sh\n# " + escaped(in.title) + ", again.\n";
  out += SCRIPT_HEAD;
  if (!in.snapshot.problem.empty()) {
    out += "fail " + text::shell_quoted("the sandbox was not saved before the run (" + in.snapshot.problem +
                                        "), so it cannot be put back") +
           "\n";
    return out;
  }
  if (!in.cwd) {
    out += "fail 'the working directory of the run could not be told'\n";
    return out;
  }
  // env takes every operand with a "=" before the program for a variable.
  if (in.program.find('=') != std::string::npos) {
    out += "fail " + text::shell_quoted("the program's path holds \"=\", which env would take for a variable: " +
                                        in.program) +
           "\n";
    return out;
  }
  out += "here=$(cd -- \"$(dirname -- \"$0\")\" && pwd) || fail 'cannot find the directory of rerun.sh'\n";
  out += "sandbox=" + text::shell_quoted(in.sandbox) + "\n";
  out += "cwd=" + text::shell_quoted(*in.cwd) + "\n";
  out +=
      "\n"
      "# The sandbox as it was: whatever stands there goes, also what vrin closed to its owner;\n"
      "# the snapshot beside this script comes back, with the modes it had.\n"
      "if [ -e \"$sandbox\" ] || [ -h \"$sandbox\" ]; then\n"
      "  find \"$sandbox\" -type d ! -perm -700 -exec chmod u+rwx {} \\; || fail \"cannot open $sandbox\"\n"
      "  rm -rf \"$sandbox\" || fail \"cannot remove $sandbox\"\n"
      "fi\n"
      "cp -R -P -p \"$here/sandbox\" \"$sandbox\" || fail \"cannot copy the snapshot to $sandbox\"\n"
      "cd \"$sandbox\" || fail \"cannot enter $sandbox\"\n";
  // Files first, then directories from the deepest up, the root last: a directory closed to
  // its owner comes after everything in it.
  std::vector<const SnapshotEntry*> files;
  std::vector<const SnapshotEntry*> directories;
  for (const SnapshotEntry& entry : in.snapshot.entries) {
    if (entry.kind == EntryKind::file) files.push_back(&entry);
    if (entry.kind == EntryKind::directory) directories.insert(directories.begin(), &entry);
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const SnapshotEntry* a, const SnapshotEntry* b) { return a->mode < b->mode; });
  append_modes(out, files);
  append_modes(out, directories);

  out += "\n# The run.\n";
  const auto unsettable =
      std::count_if(in.envp.begin(), in.envp.end(), [](const std::string& entry) { return !settable(entry); });
  if (unsettable != 0) {
    out += "# Left out: " + std::to_string(unsettable) +
           " entries of its environment without a name, which env cannot give.\n";
  }
  out += "cd \"$cwd\" || fail \"cannot enter the working directory $cwd\"\n";
  out += "exec env -i -- \\\n";
  for (const std::string& entry : in.envp) {
    if (settable(entry)) out += "  " + text::shell_quoted(entry) + " \\\n";
  }
  out += "  " + text::shell_quoted(in.program);
  for (std::size_t i = 1; i < in.argv.size(); ++i) out += " " + text::shell_quoted(in.argv[i]);
  out += " <\"$here/stdin\"\n";
  return out;
}

// ---- The block ------------------------------------------------------------------------------

std::string byte_count(std::size_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// "  stderr:  N bytes" and the last TAIL_BYTES of `bytes`, a line of the output per line,
// from the first whole character.
void append_tail(std::string& out, std::string_view label, std::string_view bytes) {
  out += "  " + std::string(label) + ":";
  out.append(8 - label.size(), ' ');
  if (bytes.empty()) {
    out += "empty\n";
    return;
  }
  out += byte_count(bytes.size());
  std::string_view tail = bytes;
  if (bytes.size() > TAIL_BYTES) {
    tail = bytes.substr(bytes.size() - TAIL_BYTES);
    for (int i = 0; i < 3 && !tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80; ++i) {
      tail.remove_prefix(1);
    }
    out += ", the last " + std::to_string(tail.size());
  }
  if (!bytes.ends_with('\n')) out += ", no line feed at the end";
  out += "\n";
  while (!tail.empty()) {
    const std::size_t end = tail.find('\n');
    out += "    | ";
    text::append_line_escaped(out, tail.substr(0, end));
    out += "\n";
    if (end == std::string_view::npos) break;
    tail.remove_prefix(end + 1);
  }
}

// The value of `name` in `envp`, or absent.
std::optional<std::string_view> value_in(const std::vector<std::string>& envp, std::string_view name) {
  for (const std::string& entry : envp) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

struct BlockInput {
  int number;
  const std::string& sandbox;
  std::string_view rerun;
  const proc::SpawnRequest& request;
  const std::optional<std::string>& cwd;
  const RunRecording::EnvChanges& changes;
  std::string_view status;
  std::string_view out;
  std::string_view err;
};

std::string block(const BlockInput& in) {
  std::string text = "run " + std::to_string(in.number) + " of vrin in this case, kept for a rerun\n";
  text += "  sandbox: " + escaped(in.sandbox) + "\n";
  text += "  rerun:   " + std::string(in.rerun) + "\n";
  text += "  command:";
  for (const std::string& arg : in.request.argv) text += " " + escaped(text::shell_word(arg));
  text += "\n  cwd:     " + (in.cwd ? escaped(*in.cwd) : std::string("unknown")) + "\n";

  // The variables the case chose: its command's changes, then those its EnvGuard set in
  // the suite's environment, with the values vrin got.
  std::vector<std::string_view> names;
  for (const auto& change : in.changes) names.push_back(change.first);
  for (const char* guarded : ENV_GUARD_VARIABLES) {
    if (std::find(names.begin(), names.end(), guarded) == names.end()) names.push_back(guarded);
  }
  std::string unset;
  std::size_t shown = 0;
  const char* lead = "  env:     ";
  for (const std::string_view name : names) {
    const std::optional<std::string_view> value = value_in(in.request.envp, name);
    if (!value) {
      unset += " " + escaped(text::shell_word(name));
      continue;
    }
    ++shown;
    text += lead + escaped(text::shell_word(name)) + "=" + escaped(text::shell_word(*value)) + "\n";
    lead = "           ";
  }
  if (!unset.empty()) text += lead + std::string("unset:") + unset + "\n";
  const std::size_t others = in.request.envp.size() - std::min(shown, in.request.envp.size());
  text += std::string(unset.empty() && shown == 0 ? "  env:     " : "           ") + "and " + std::to_string(others) +
          (others == 1 ? " other variable" : " other variables") + " as the suite had them, all in rerun.sh\n";

  text += "  stdin:   ";
  if (!in.request.input || in.request.input->empty()) {
    text += "empty\n";
  } else {
    const std::string_view input = *in.request.input;
    text += byte_count(input.size()) + ", " + escaped(input.substr(0, STDIN_SHOWN)) +
            (input.size() > STDIN_SHOWN ? "..." : "") + "\n";
  }
  text += "  status:  " + std::string(in.status) + "\n";
  append_tail(text, "stderr", in.err);
  append_tail(text, "stdout", in.out);
  return text;
}

}  // namespace

// ---- The case's sandboxes ---------------------------------------------------------------------

class KeptSandbox {
 public:
  KeptSandbox(std::string root_path, KeepSandboxes keep) : root(std::move(root_path)), mode(keep) {}

  std::string root;
  KeepSandboxes mode;  // at its creation
  bool live = true;
  // ROOT.rerun once the first run has made it and registered it; empty before that, and
  // when it could not be made (then `bundles_problem` says why).
  std::string bundles;
  std::string bundles_problem;
  int runs = 0;
  std::vector<std::string> blocks;  // one per finished run
};

namespace {

// The kept sandboxes of the case running on this thread, in the order they were made, and
// the count of its runs of vrin.
struct CaseSandboxes {
  std::vector<std::unique_ptr<KeptSandbox>> sandboxes;
  int runs = 0;
};

thread_local CaseSandboxes this_case;

KeptSandbox* latest_live_sandbox() {
  for (auto it = this_case.sandboxes.rbegin(); it != this_case.sandboxes.rend(); ++it) {
    if ((*it)->live) return it->get();
  }
  return nullptr;
}

}  // namespace

KeptSandbox* track_kept_sandbox(std::string root) {
  this_case.sandboxes.push_back(std::make_unique<KeptSandbox>(std::move(root), config().keep));
  return this_case.sandboxes.back().get();
}

void kept_sandbox_destroyed(KeptSandbox* sandbox) { sandbox->live = false; }

// ---- One run --------------------------------------------------------------------------------

struct RunRecording::Pending {
  KeptSandbox* sandbox;
  int number;                      // in the case
  std::string bundle;              // ROOT.rerun/run-N; empty when none could be made
  std::string problem;             // why the bundle is missing or not whole
  Snapshot snapshot;
  std::optional<std::string> cwd;  // absent when the system could not tell it
  const proc::SpawnRequest* request;
  EnvChanges changes;

  // Notes the first problem with the bundle.
  void note(const proc::IoStatus& status) {
    if (!status.ok() && problem.empty()) problem = plain_form(status.error());
  }
};

RunRecording RunRecording::start(const proc::SpawnRequest& request, const EnvChanges& changes) {
  KeptSandbox* sandbox = latest_live_sandbox();
  if (sandbox == nullptr) return RunRecording(nullptr);
  auto pending = std::make_unique<Pending>();
  pending->sandbox = sandbox;
  pending->number = ++this_case.runs;
  pending->request = &request;
  pending->changes = changes;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    pending->cwd = std::string(cwd);
    ::free(cwd);
  }
  const int run = ++sandbox->runs;

  // Made and registered in one hold of the lock, as a Sandbox is: an interruption removes
  // the bundles of a case in flight with its sandbox, and nothing is written after that.
  proc::LiveWorkLock live;
  if (sandbox->bundles.empty() && sandbox->bundles_problem.empty()) {
    const std::string bundles = sandbox->root + ".rerun";
    if (const proc::IoStatus made = make_private_dir(bundles); made.ok()) {
      live.add_directory(bundles);
      sandbox->bundles = bundles;
    } else {
      sandbox->bundles_problem = plain_form(made.error());
    }
  }
  if (sandbox->bundles.empty()) {
    pending->problem = sandbox->bundles_problem;
    return RunRecording(pending.release());
  }
  pending->bundle = sandbox->bundles + "/run-" + std::to_string(run);
  if (const proc::IoStatus made = make_private_dir(pending->bundle); !made.ok()) {
    pending->problem = plain_form(made.error());
    pending->bundle.clear();
    return RunRecording(pending.release());
  }
  pending->snapshot = take_snapshot(sandbox->root, pending->bundle + "/sandbox");
  return RunRecording(pending.release());
}

RunRecording::RunRecording(RunRecording&& other) noexcept : pending_(std::exchange(other.pending_, nullptr)) {}

RunRecording::~RunRecording() { delete pending_; }

void RunRecording::finish(const proc::IoResult<proc::RawRun>& run) {
  if (pending_ == nullptr) return;
  const std::unique_ptr<Pending> pending(std::exchange(pending_, nullptr));
  const proc::SpawnRequest& request = *pending->request;

  std::string status;
  std::string status_file;
  std::string_view out;
  std::string_view err;
  if (run.ok()) {
    const int wait_status = run->wait_status;
    if (WIFEXITED(wait_status)) {
      status = "exit code " + std::to_string(WEXITSTATUS(wait_status));
      status_file = "exit " + std::to_string(WEXITSTATUS(wait_status)) + "\n";
    } else {
      const int signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
      status = "ended by signal " + std::to_string(signal);
      status_file = "signal " + std::to_string(signal) + "\n";
    }
    out = run->out;
    err = run->err;
  } else {
    status = "not run to its end: " + debug_form(run.error());
    status_file = "error: " + debug_form(run.error()) + "\n";
  }

  std::string title = "Run " + std::to_string(pending->number) + " of vrin in case " +
                      text::decode_lossy(current_thread_name());
  std::string rerun;
  if (!pending->bundle.empty()) {
    const std::string& dir = pending->bundle;
    const proc::LiveWorkLock live;
    pending->note(create_file(dir + "/argv", nul_ended(request.argv), PRIVATE_FILE));
    pending->note(create_file(dir + "/environ", nul_ended(request.envp), PRIVATE_FILE));
    pending->note(create_file(dir + "/cwd", pending->cwd ? *pending->cwd + '\0' : std::string(), PRIVATE_FILE));
    pending->note(create_file(dir + "/stdin", request.input.value_or(std::string()), PRIVATE_FILE));
    pending->note(create_file(dir + "/stdout", out, PRIVATE_FILE));
    pending->note(create_file(dir + "/stderr", err, PRIVATE_FILE));
    pending->note(create_file(dir + "/status", status_file, PRIVATE_FILE));
    const std::string script = rerun_script({.title = title,
                                             .sandbox = pending->sandbox->root,
                                             .snapshot = pending->snapshot,
                                             .cwd = pending->cwd,
                                             .program = request.program,
                                             .argv = request.argv,
                                             .envp = request.envp});
    pending->note(create_file(dir + "/rerun.sh", script, PRIVATE_SCRIPT));
    rerun = "sh " + text::shell_word(dir + "/rerun.sh");
    if (!pending->snapshot.problem.empty()) {
      rerun += " (it refuses: the sandbox was not saved before the run, " + pending->snapshot.problem + ")";
    }
    if (!pending->problem.empty()) rerun += " (the bundle is not whole: " + pending->problem + ")";
  } else {
    rerun = "none, the bundle could not be made: " + pending->problem;
  }

  std::string text = block({.number = pending->number,
                            .sandbox = pending->sandbox->root,
                            .rerun = escaped(rerun),
                            .request = request,
                            .cwd = pending->cwd,
                            .changes = pending->changes,
                            .status = status,
                            .out = out,
                            .err = err});
  if (!pending->bundle.empty()) {
    const proc::LiveWorkLock live;
    (void)create_file(pending->bundle + "/summary.txt", text, PRIVATE_FILE);
  }
  pending->sandbox->blocks.push_back(std::move(text));
}

// ---- The case's end -------------------------------------------------------------------------

void end_case_sandboxes(bool failed) {
  if (this_case.sandboxes.empty()) return;
  std::vector<std::unique_ptr<KeptSandbox>> ended;
  std::vector<std::unique_ptr<KeptSandbox>> live_ones;
  for (std::unique_ptr<KeptSandbox>& sandbox : this_case.sandboxes) {
    (sandbox->live ? live_ones : ended).push_back(std::move(sandbox));
  }
  this_case.sandboxes = std::move(live_ones);
  this_case.runs = 0;

  // After the failure report, which the failed check has written already.
  if (failed) {
    for (const std::unique_ptr<KeptSandbox>& sandbox : ended) {
      if (sandbox->blocks.empty()) print_err("\nsandbox kept, no run of vrin in it: " + escaped(sandbox->root) + "\n");
      for (const std::string& text : sandbox->blocks) print_err("\n" + text);
    }
  }
  proc::LiveWorkLock live;
  for (const std::unique_ptr<KeptSandbox>& sandbox : ended) {
    const bool keep = failed || sandbox->mode == KeepSandboxes::all;
    for (const std::string* dir : {&sandbox->root, &sandbox->bundles}) {
      if (dir->empty()) continue;
      // What cannot go is named, as a Sandbox's own removal names it.
      if (!keep) proc::remove_sandbox(*dir);
      live.remove_directory(*dir);
    }
  }
}

}  // namespace suite
