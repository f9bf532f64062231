#pragma once
// One case, run to its end on the calling thread: the entry called so that nothing it
// throws escapes, its output captured, its time measured, its outcome judged.
#include <optional>

#include "runner/report_writer.hpp"
#include "runner/settings.hpp"
#include "suite/case_record.hpp"
#include "suite/config.hpp"
#include "suite/env_lock.hpp"

namespace runner {

struct ExecutionOptions {
  bool capture = true;                     // collect what the case prints instead of letting it through
  std::optional<TimeOptions> time_options{};  // measure the duration (and enforce limits) when set
  suite::Config config{};                     // what the case frame runs under on the case's thread
  // Where the case's waits for ENV_LOCK are recorded, for the caller to watch while it runs;
  // null: a record of the call's own. Either way they are left out of its duration.
  suite::LockWaits* lock_waits = nullptr;
};

// Runs `record.entry` on the calling thread and returns its result with id 0. Its duration
// is the time the call took less the time the case waited for ENV_LOCK: what it ran. A failed
// check has written its failure report into the capture; any other exception gets one
// here. Then the case's kept sandboxes are ended as its verdict says
// (suite::end_case_sandboxes), their blocks going into the capture after the report. The
// thread's name for failure reports is the caller's business: the run loop names each case
// thread after its case before calling this. Never throws what the entry throws.
CompletedCase execute_case(const suite::CaseRecord& record, const ExecutionOptions& options);

}  // namespace runner
