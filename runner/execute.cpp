#include "runner/execute.hpp"

#include <chrono>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "io/notice.hpp"
#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "suite/rerun.hpp"
#include "suite/run_notice.hpp"
#include "text/debug_form.hpp"
#include "text/utf8.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// How a case's entry ended: failed or not, and the message of a failure the entry returned
// or let escape as an exception. A failed check's message is in its report (take_failure).
struct EntryEnd {
  bool failed = false;
  std::optional<std::string> message;
};

// Calls the entry so that nothing it throws leaves the caller: a failed check has already
// written its report; anything else gets one here.
EntryEnd call_guarded(const suite::CaseRecord& record) {
  try {
    suite::EntryOutcome outcome = record.entry();
    if (outcome.passed) return {};
    return {true, std::move(outcome.message)};
  } catch (const suite::CaseFailure&) {
    return {true, std::nullopt};
  } catch (const std::exception& error) {
    std::string message = std::string("uncaught exception: ") + error.what();
    suite::write_failure_report(message, std::source_location::current());
    return {true, std::move(message)};
  } catch (...) {
    std::string message = "uncaught exception of unknown type";
    suite::write_failure_report(message, std::source_location::current());
    return {true, std::move(message)};
  }
}

std::string did_not_fail_message(const suite::CaseRecord& record) {
  std::string message = "test did not panic as expected";
  if (!record.source_path.empty()) {
    message += " at ";
    message += record.source_path;
    message += ':' + std::to_string(record.start_line) + ':' + std::to_string(record.start_col);
  }
  return message;
}

CaseOutcome classify(const suite::CaseRecord& record, bool failed, std::string_view message,
                     std::optional<Duration> duration, const std::optional<TimeOptions>& time_options) {
  using Kind = CaseOutcome::Kind;
  CaseOutcome outcome;
  switch (record.should_fail.kind) {
    case suite::ShouldFail::Kind::no:
      outcome.kind = failed ? Kind::failed : Kind::passed;
      break;
    case suite::ShouldFail::Kind::yes:
      if (!failed) outcome = {Kind::failed_with_message, did_not_fail_message(record)};
      break;
    case suite::ShouldFail::Kind::yes_with_message:
      if (!failed) {
        outcome = {Kind::failed_with_message, did_not_fail_message(record)};
      } else if (message.find(record.should_fail.expected) == std::string::npos) {
        outcome = {Kind::failed_with_message,
                   "panic did not contain expected string\n      panic message: " + text::debug_form(message) +
                       "\n expected substring: " + text::debug_form(record.should_fail.expected)};
      }
      break;
  }
  if (outcome.kind == Kind::passed && time_options && time_options->enforce && duration &&
      *duration >= time_options->for_kind(record.case_kind).critical) {
    outcome.kind = Kind::time_limit_exceeded;
  }
  return outcome;
}

// The message a should-fail check compares, as reports show it: a failed check's is read
// back from the captured output (it may quote tens of MiB of vrin's output, so it is read
// only for this check).
std::string failure_message(EntryEnd&& end, const suite::TakenFailure& check, const io::Spool& output) {
  if (!end.message) return check.message(output);
  if (text::is_valid_utf8(*end.message)) return std::move(*end.message);
  return text::decode_lossy(*end.message);
}

}  // namespace

CompletedCase execute_case(const suite::CaseRecord& record, const ExecutionOptions& options) {
  const suite::ConfigScope config(options.config);
  suite::CaptureBuffer buffer;
  if (options.capture) suite::set_capture_sink(&buffer);
  std::vector<std::string> notices;
  io::set_notice_list(&notices);
  suite::LockWaits own_waits;
  suite::LockWaits& waits = options.lock_waits != nullptr ? *options.lock_waits : own_waits;
  suite::LockWaits* const outer_waits = suite::record_lock_waits(&waits);
  const Clock::time_point start = Clock::now();
  EntryEnd end = call_guarded(record);
  // Taken whether the case failed or not: a failure the entry caught itself leaves nothing.
  const suite::TakenFailure check = suite::take_failure();
  std::optional<Duration> duration;
  if (options.time_options) {
    const Clock::time_point now = Clock::now();
    duration = std::chrono::duration_cast<Duration>(now - start - waits.state().waited_until(now));
  }
  suite::record_lock_waits(outer_waits);
  const bool failed = end.failed;
  std::string message;
  if (failed && record.should_fail.kind == suite::ShouldFail::Kind::yes_with_message) {
    message = failure_message(std::move(end), check, buffer.bytes());
  }
  CompletedCase done;
  done.outcome = classify(record, failed, message, duration, options.time_options);
  // The sandboxes stay as the verdict says (a case that must fail and did has passed), their
  // blocks after the failure report, while the capture sink still takes what the case prints.
  suite::end_case_sandboxes(done.outcome.counts_as_failed());
  // While the case's notices are still collected; as the verdict says, too.
  suite::end_case_runs(done.outcome.counts_as_failed());
  if (options.capture) suite::set_capture_sink(nullptr);
  io::set_notice_list(nullptr);

  done.record = record;
  done.output = buffer.take();
  done.notices = std::move(notices);
  done.duration = duration;
  return done;
}

}  // namespace runner
