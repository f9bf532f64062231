/*
 * Watches one run of vrin and turns what it did to its surroundings into notices. A RunWatch lists
 * the working directory and starts a clock when constructed; its finish compares time and listing
 * with those, then stores how the run ended in the thread-local last_run. A check may mark that
 * run as quoted through note_quoted, and end_case_runs takes it out and decides whether a closing
 * notice is due. These steps must happen in that order and on one thread, since another thread
 * sees its own last_run.
 */
#include "suite/run_notice.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "io/fd.hpp"
#include "io/host.hpp"
#include "io/notice.hpp"
#include "suite/fixture.hpp"
#include "text/debug_form.hpp"
#include "text/utf8.hpp"

namespace suite {

namespace {

// Bounds both the quoted tail and err_end, the piece kept to recognise a quoted text.
constexpr std::size_t TAIL_BYTES = 2048;
constexpr std::size_t TAIL_LINES = 10;
constexpr std::size_t NAMED_ENTRIES = 20;

// What a case remembers of its last run of vrin until it ends.
struct LastRun {
  std::string command;
  std::string ending;
  std::size_t err_size = 0;
  std::string err_end;   // the last TAIL_BYTES bytes, to recognise the whole text when quoted
  std::string err_tail;  // what the notice quotes
  bool quoted = false;
  bool in_block = false;
};

// Empty until a started run is finished on this thread, and emptied again by end_case_runs, so one
// case's run cannot be reported for the next.
thread_local std::optional<LastRun> last_run;

std::optional<std::string> working_directory() {
  char* cwd = ::getcwd(nullptr, 0);
  // With a null buffer getcwd allocates the path itself, whatever its length, so it is copied into
  // a string and then freed.
  if (cwd == nullptr) return std::nullopt;
  std::string path(cwd);
  ::free(cwd);
  return path;
}

// The files the suite holds open itself (its standard streams redirected to files, the log
// file): what it writes there while vrin runs is its own doing.
void add_open_files(std::vector<std::pair<dev_t, ino_t>>& into) {
  DIR* fds = ::opendir(io::own_descriptors_directory());
  if (fds == nullptr) return;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    // Flag 0 follows the descriptor's link to the open file itself. Directories, pipes and
    // terminals are dropped, and with them the descriptor that this listing itself has open.
    if (::fstatat(::dirfd(fds), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
      into.emplace_back(info.st_dev, info.st_ino);
    }
  }
  ::closedir(fds);
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string byte_count(off_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

std::string kind_text(const DirectoryEntry& entry) {
  switch (entry.type) {
    case S_IFREG:
      return "a file of " + byte_count(entry.size);
    case S_IFDIR:
      return "a directory";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a named pipe";
    case S_IFSOCK:
      return "a socket";
    default:
      return "a device";
  }
}

std::string signal_name(int signal) {
  // The abbreviation comes without its prefix ("SEGV" gives "SIGSEGV"). It is null for a number
  // that has none, such as a real-time signal, which is then shown by number.
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> list_directory(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  // Absent means the directory could not be listed; an empty directory gives an empty vector,
  // against which new entries can still be found.
  if (stream == nullptr) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  while (const dirent* found = ::readdir(stream)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = std::string(name);
    struct stat info {};
    // An entry gone between the listing and its look is listed without its details; the next
    // listing tells what became of it.
    if (::fstatat(::dirfd(stream), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.type = info.st_mode & S_IFMT;
      entry.size = info.st_size;
      entry.modified = info.st_mtim;
      entry.device = info.st_dev;
      entry.inode = info.st_ino;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(stream);
  // readdir gives no useful order, while directory_changes walks two lists side by side and
  // depends on this one.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

// Merges the two sorted lists: the smaller name at the front exists on one side only, and equal
// names are compared in detail. With a, c before and b, c after, a vanished, b appeared and c is
// compared. Unsorted input would pair the wrong entries.
std::vector<std::string> directory_changes(const std::vector<DirectoryEntry>& before,
                                           const std::vector<DirectoryEntry>& after, std::string_view dir,
                                           std::string_view command) {
  std::vector<std::string> lines;
  std::size_t changes = 0;
  const std::string where = " the working directory " + text::debug_form(text::decode_lossy(dir));
  const std::string during = " while " + std::string(command) + " ran";
  // Counts each change but keeps the text of the first 20 only, so 23 changes give 20 lines and a
  // last one saying "and 3 more entries".
  const auto add = [&](std::string line) {
    if (++changes <= NAMED_ENTRIES) lines.push_back(std::move(line));
  };
  const auto shown = [](const DirectoryEntry& entry) { return text::debug_form(text::decode_lossy(entry.name)); };
  auto old_it = before.begin();
  auto new_it = after.begin();
  while (old_it != before.end() || new_it != after.end()) {
    if (new_it == after.end() || (old_it != before.end() && old_it->name < new_it->name)) {
      add(shown(*old_it) + " vanished from" + where + during + " (it was " + kind_text(*old_it) + ")");
      ++old_it;
    } else if (old_it == before.end() || new_it->name < old_it->name) {
      add(shown(*new_it) + " appeared in" + where + during + ": " + kind_text(*new_it) +
          ", left there by the suite");
      ++new_it;
    } else {
      const DirectoryEntry& was = *old_it;
      const DirectoryEntry& now = *new_it;
      // A directory's own size and time change with what happens inside it, which is not
      // looked at: it has changed when it is another one.
      const bool directories = was.type == S_IFDIR && now.type == S_IFDIR;
      // The inode tells a file replaced by another of the same size and time, which the other
      // comparisons would miss.
      if (was.type != now.type || was.inode != now.inode ||
          (!directories && (was.size != now.size || !same_time(was.modified, now.modified)))) {
        std::string line = shown(now) + " in" + where + " changed" + during + ": ";
        // The kind of a file includes its size, so growth reads "a file of 3 bytes, now a file of
        // 5 bytes". Equal texts mean that only the time or the inode differs, hence "modified".
        line += kind_text(was) == kind_text(now) ? kind_text(now) + ", modified" : kind_text(was) + ", now " + kind_text(now);
        add(std::move(line));
      }
      ++old_it;
      ++new_it;
    }
  }
  if (changes > NAMED_ENTRIES) {
    lines.push_back("and " + std::to_string(changes - NAMED_ENTRIES) + " more entries of" + where + " changed" + during);
  }
  return lines;
}

std::string run_ending(const proc::IoResult<proc::RawRun>& run) {
  if (!run.ok()) {
    // The failure message shows the error itself.
    return run.error().kind == proc::ErrorKind::TimedOut ? "timed out" : "did not run to its end";
  }
  const int status = run->wait_status;
  if (WIFEXITED(status)) return "exited with exit code " + std::to_string(WEXITSTATUS(status));
  return "was killed by " + signal_name(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Returns a view into `err`, which must outlive it. The byte limit is applied before the line
// limit, so one very long line is cut as well.
std::string_view stderr_tail(std::string_view err) {
  std::string_view tail = err;
  if (tail.size() > TAIL_BYTES) {
    tail = tail.substr(tail.size() - TAIL_BYTES);
    // The cut may fall inside a UTF-8 character. Its remaining bytes have the form 10xxxxxx and
    // number at most three, so no more are dropped, even when the text is not UTF-8.
    for (int i = 0; i < 3 && !tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80; ++i) {
      tail.remove_prefix(1);
    }
  }
  // A final line feed ends the last line rather than starting another.
  std::size_t start = tail.ends_with('\n') ? tail.size() - 1 : tail.size();
  std::size_t breaks = 0;
  while (start > 0) {
    if (tail[start - 1] == '\n' && ++breaks == TAIL_LINES) break;
    --start;
  }
  return tail.substr(start);
}

RunWatch::RunWatch(std::string command, std::optional<std::chrono::milliseconds> slow)
    : command_(std::move(command)), slow_(slow) {
  cwd_ = working_directory();
  if (cwd_) before_ = list_directory(*cwd_);
  // Started last, so that the time spent listing the directory is not charged to the run.
  start_ = std::chrono::steady_clock::now();
}

void RunWatch::finish(const proc::IoResult<proc::RawRun>& run, const proc::RawRun& partial, bool in_block,
                      bool started) {
  // Read before anything else for the same reason: the second listing below must not count.
  const auto took = std::chrono::steady_clock::now() - start_;
  const bool timed_out = !run.ok() && run.error().kind == proc::ErrorKind::TimedOut;
  // A run stopped by its time limit gets no slow notice, as its ending already says so. The
  // comparison is strict: a run of exactly the threshold is not slow.
  if (const std::optional<std::chrono::milliseconds> threshold = slow_; threshold && !timed_out && took > *threshold) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f",
                  std::chrono::duration_cast<std::chrono::duration<double>>(took).count());
    io::add_notice(command_ + " took " + seconds + " s, more than " + std::to_string(threshold->count()) +
                   " ms: a host waits for it at every stop");
  }

  // Set only when cwd_ is, so cwd_ can be dereferenced in this block. When the first listing
  // failed there is nothing to compare with and no notice is given.
  if (before_) {
    const std::optional<std::vector<DirectoryEntry>> after = list_directory(*cwd_);
    // What is the suite's own is looked up only when something changed: the rare case.
    if (after && !directory_changes(*before_, *after, *cwd_, command_).empty()) {
      std::vector<std::pair<dev_t, ino_t>> owned;
      add_open_files(owned);
      // Also the lock files of sandboxes (when the temporary directory is the working
      // directory): a case that ends on another thread removes its own while vrin runs.
      const auto own = [&](const DirectoryEntry& entry) {
        // Open files are matched by device and inode, so they are recognised under whatever name
        // they have in the directory.
        return is_sandbox_lock_name(entry.name) ||
               std::find(owned.begin(), owned.end(), std::pair(entry.device, entry.inode)) != owned.end();
      };
      std::vector<DirectoryEntry> was;
      std::vector<DirectoryEntry> now;
      // Both lists are filtered by the same test; an entry dropped from one alone would be
      // reported as appeared or vanished. copy_if keeps the order that the merge needs.
      std::copy_if(before_->begin(), before_->end(), std::back_inserter(was), [&](const auto& e) { return !own(e); });
      std::copy_if(after->begin(), after->end(), std::back_inserter(now), [&](const auto& e) { return !own(e); });
      for (std::string& line : directory_changes(was, now, *cwd_, command_)) io::add_notice(std::move(line));
    }
  }

  // Forgets an earlier run of the case too, so that its standard error is not reported as that of
  // a run that never started.
  if (!started) {
    last_run.reset();
    return;
  }
  // Replaces the previous run whole, its quoted mark included: only the last run of a case is
  // reported.
  LastRun& noted = last_run.emplace();
  noted.command = command_;
  noted.ending = run_ending(run);
  noted.in_block = in_block;
  const std::string_view err = run.ok() ? run->err : partial.err;
  noted.err_size = err.size();
  // Copied, because the remembered run must outlive `run` and `partial`. The minimum keeps the
  // start at 0 when the text is shorter than the limit.
  noted.err_end = std::string(err.substr(err.size() - std::min(err.size(), TAIL_BYTES)));
  noted.err_tail = std::string(stderr_tail(err));
}

void note_quoted(std::string_view value) {
  // An empty standard error never counts as quoted, since any empty value would match it; the
  // notice then still says that nothing was written.
  if (!last_run || last_run->err_size == 0 || value.size() != last_run->err_size) return;
  // Equal length and an equal end of up to 2048 bytes stand for equality, which spares keeping the
  // whole text.
  if (value.ends_with(last_run->err_end)) last_run->quoted = true;
}

void end_case_runs(bool failed) {
  // Taken out before any test, so the thread starts its next case with no run even when this one
  // passed.
  std::optional<LastRun> run = std::exchange(last_run, std::nullopt);
  if (!failed || !run || run->quoted || run->in_block) return;
  std::string line = run->command + " " + run->ending + "; ";
  if (run->err_size == 0) {
    line += "it wrote nothing on standard error";
  } else {
    // Equal sizes mean that neither limit of stderr_tail cut anything, so the text is announced as
    // whole.
    line += run->err_tail.size() == run->err_size ? "its standard error: " : "the end of its standard error: ";
    line += text::debug_form(text::decode_lossy(run->err_tail));
  }
  io::add_notice(std::move(line));
}

}  // namespace suite
