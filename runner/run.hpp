#pragma once
// The runner entry: parse, then help, error, listing or run; returns the exit status.
#include <chrono>
#include <span>
#include <string>

#include "runner/output.hpp"
#include "runner/settings.hpp"
#include "suite/case_record.hpp"

namespace runner {

using CaseTable = std::span<const suite::CaseRecord* const>;

// Process entry: arguments as the OS gave them. Arguments that are not valid UTF-8 end
// the process through the main thread's failure report. Returns 0 or 101.
//
// The help, a command-line error, a listing and every failure before the first case start
// no thread and change nothing of the process but SIGPIPE and SIGXFSZ (ignored, so that
// output errors arrive as values). A run, once its report has begun, takes over SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (proc::handle_interruptions), becomes the reaper of what
// the runs of vrin leave behind (proc::adopt_orphans) and reads the spool directory,
// before its first case starts; first of all it forks, and the child does all of that and
// runs the cases while the process started waits for it (proc::split_off_case_runner). When the interruption thread cannot start (the system
// has no thread to spare) the run goes on all the same and reports as usual, with the
// signals' dispositions as it found them: an interruption then ends the process by its
// default action, without the clean-up.
//
// Under a stack size limit (RLIMIT_STACK) below 512 KiB, which bounds the main thread's
// stack, all of this runs on a thread of its own with a 512 KiB stack instead, while the
// main thread waits with every signal blocked (the fork comes first then, on the main
// thread, for every path); where that thread cannot start, the process
// ends with status 101 and a line on standard error that gives the limit and the reason.
// The limit itself is left as it is, for vrin and what it starts.
int run_main(int argc, char** argv, CaseTable table);

// Internal seams, for tests: where the report goes, how long a case may run before the
// parallel loop warns about it, and what readies the process for a run.
struct RunEnvironment {
  Output* out = nullptr;  // standard output when null
  Output* notices = nullptr;  // where the run's notices and notes go (NoticeSink); standard error when null
  std::chrono::milliseconds timeout_warning{std::chrono::seconds(60)};
  EnvLookup env;  // the process environment when empty
  // Called once, on this thread, after the run's report has begun and before its first
  // case starts; never for the help, an error or a listing. Null: nothing to ready.
  void (*prepare_run)() = nullptr;
};

// Runs parsed arguments (args[0] is the program path). Returns 0 or 101.
int run_with(std::span<const std::string> args, CaseTable table, const RunEnvironment& environment);

}  // namespace runner
