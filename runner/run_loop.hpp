#pragma once
// The run loop: starts cases on threads of their own up to the worker count, reports each
// event to one writer as it happens, and counts every result into the tally.
#include <chrono>
#include <cstddef>
#include <span>
#include <system_error>
#include <variant>

#include "runner/execute.hpp"
#include "runner/notice_sink.hpp"
#include "runner/report_writer.hpp"
#include "runner/settings.hpp"
#include "suite/case_record.hpp"

namespace runner {

struct LoopOptions {
  std::size_t workers = 1;
  bool fail_fast = false;
  bool run_tests = true;  // false: every case is reported ignored without running
  ExecutionOptions execution{};
  // With more than one worker, a case still running once it has run this long, the time it
  // waited for ENV_LOCK left out, is named by write_timeout once, before its result.
  std::chrono::milliseconds timeout_warning{std::chrono::seconds(60)};
  // Where the notices of each case go, after its result; a sink of the loop's own on
  // standard error when null.
  NoticeSink* notices = nullptr;
};

// How the loop ended: every case reported; a failure stopped it under fail-fast (cases in
// flight are neither awaited nor reported); an interruption stopped it (interrupt_run; the
// cases in flight reported failed, naming the signal, but for those still waiting to take
// ENV_LOCK the first time, which are left out); a write of the report failed; or the
// runner itself failed (a thread could not be started).
struct AllReported {};
struct StoppedAtFailure {};
struct Interrupted {
  int signal = 0;
};
using LoopEnd = std::variant<AllReported, StoppedAtFailure, Interrupted, std::error_code, FatalError>;

// Runs `cases` in this order (their ids are their positions) and reports through `writer`:
// write_case_start, write_timeout and write_result; each result is counted into `tally`
// once the writer has written it. Run start and finish are the caller's. Threads of cases
// abandoned by an early end run on by themselves, detached.
LoopEnd run_loop(std::span<const suite::CaseRecord> cases, const LoopOptions& options, ReportWriter& writer,
                 RunTally& tally);

// For the interruption thread (proc::handle_interruptions), once the clean-up has ended the
// cases in flight: tells the process's run loop to report them and end with Interrupted.
// True when a loop has begun (its report is then being finished by the main thread), false
// before. The signal is kept either way: pending_interruption() gives it to the entry, which
// ends the process by it once the report is whole.
bool interrupt_run(int signal);
int pending_interruption();

}  // namespace runner
