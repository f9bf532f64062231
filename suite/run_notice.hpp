#pragma once
// What a run of vrin tells the person running the suite beside the case's report, through
// the case's notices (io::add_notice): a run slower than the threshold of Config::slow_run,
// entries of the working directory that appeared, vanished or changed while it ran, and,
// after a failed case, how its last run ended and how its standard error ended. None of it
// changes a verdict or a report.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "proc/os_error.hpp"
#include "proc/process.hpp"

namespace suite {

// One entry of a directory as the watch compares it.
struct DirectoryEntry {
  std::string name;
  mode_t type = 0;  // the S_IFMT bits
  off_t size = 0;
  struct timespec modified {};
  dev_t device = 0;
  ino_t inode = 0;
};

// The entries of the directory `dir` (not a walk), names in byte order, links not followed;
// none when it cannot be listed.
std::optional<std::vector<DirectoryEntry>> list_directory(const std::string& dir);

// The notices for the entries that appeared in, vanished from or changed in (type, size or
// modification time; a directory only when it was replaced, since its size and time tell what
// happened inside it) a directory between `before` and `after`, both in byte order of name;
// `dir` and `command` name the directory and the run in them. At most 20 entries are named,
// then one line counts the rest.
std::vector<std::string> directory_changes(const std::vector<DirectoryEntry>& before,
                                           const std::vector<DirectoryEntry>& after, std::string_view dir,
                                           std::string_view command);

// "exited with exit code 1", "was killed by SIGSEGV", or for an error "timed out" (a time
// limit) or "did not run to its end" (the others, which the failure message shows): how the
// stderr notice says a run ended.
std::string run_ending(const proc::IoResult<proc::RawRun>& run);

// The end of `err` that the stderr notice quotes: its last 10 lines, within its last 2 KiB,
// from the first whole character.
std::string_view stderr_tail(std::string_view err);

// One run of vrin on the calling thread, from just before its start to its end.
class RunWatch {
 public:
  // `command` is how the notices name the run ("vrin hook-idle"); a run that takes longer
  // than `slow` (none: no limit) gets a notice. Lists the working directory and starts the
  // clock. Files the suite holds open (its report, its log file) are never taken for stray
  // entries; its sandboxes are made and removed outside the runs, and a directory counts as
  // changed only when replaced.
  RunWatch(std::string command, std::optional<std::chrono::milliseconds> slow);

  // After the run: the slow-run notice, the working directory's notices, and the run
  // remembered for end_case_runs; `partial` is what vrin wrote before an error ended the run.
  // `in_block` says that a kept block shows the run already; `started`, that vrin ran at all
  // (a run that could not start is the case's failure alone).
  void finish(const proc::IoResult<proc::RawRun>& run, const proc::RawRun& partial, bool in_block, bool started);

 private:
  std::string command_;
  std::optional<std::chrono::milliseconds> slow_;
  std::optional<std::string> cwd_;
  std::optional<std::vector<DirectoryEntry>> before_;
  std::chrono::steady_clock::time_point start_;
};

// For the checks: `value` goes into a failure message. When it is the standard error of the
// thread's last run of vrin, whole, the report quotes it and the stderr notice is not given.
void note_quoted(std::string_view value);

// Ends the calling thread's case: when it `failed` after a run of vrin that no failure
// message quoted and no kept block shows, one notice says how the last run ended and how its
// standard error ended (stderr_tail, in diagnostic form) or that it wrote none. The runner
// calls it once per case, on the case's thread, after the case's entry has returned.
void end_case_runs(bool failed);

}  // namespace suite
