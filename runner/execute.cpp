#include "runner/execute.hpp"

#include <chrono>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "text/debug_form.hpp"
#include "text/utf8.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// How a case's entry ended: failed or not, and the failure message (for should-fail checks),
// or where that message lies in the captured output.
struct EntryEnd {
  bool failed = false;
  std::string message;
  std::optional<suite::TakenFailure::Place> in_capture;
};

// Calls the entry so that nothing it throws leaves the caller: a failed check has already
// written its report; anything else gets one here.
EntryEnd call_guarded(const suite::CaseRecord& record) {
  try {
    suite::EntryOutcome outcome = record.entry();
    return {!outcome.passed, std::move(outcome.message), std::nullopt};
  } catch (const suite::CaseFailure&) {
    suite::TakenFailure taken = suite::take_last_failure();
    return {true, std::move(taken.message), taken.in_capture};
  } catch (const std::exception& error) {
    std::string message = std::string("uncaught exception: ") + error.what();
    suite::write_failure_report(message, std::source_location::current());
    return {true, std::move(message), std::nullopt};
  } catch (...) {
    std::string message = "uncaught exception of unknown type";
    suite::write_failure_report(message, std::source_location::current());
    return {true, std::move(message), std::nullopt};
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

}  // namespace

// The failure message as text: read back from the capture when the report went there, and
// decoded, since a message may quote vrin's output as it was written.
std::string message_text(EntryEnd&& end, const io::Spool& output) {
  std::string message = end.in_capture ? output.copy(end.in_capture->at, end.in_capture->size) : std::move(end.message);
  if (text::is_valid_utf8(message)) return message;
  return text::decode_lossy(message);
}

CompletedCase execute_case(const suite::CaseRecord& record, const ExecutionOptions& options) {
  suite::CaptureBuffer buffer;
  if (options.capture) suite::set_capture_sink(&buffer);
  const Clock::time_point start = Clock::now();
  EntryEnd end = call_guarded(record);
  // A failure the entry caught itself must not leave a record pointing into this buffer.
  if (!end.failed) static_cast<void>(suite::take_last_failure());
  std::optional<Duration> duration;
  if (options.time_options) duration = std::chrono::duration_cast<Duration>(Clock::now() - start);
  if (options.capture) suite::set_capture_sink(nullptr);

  CompletedCase done;
  done.record = record;
  done.output = buffer.take();
  // The message is read only by a should-fail check and by callers that keep it: it may be
  // tens of MiB.
  const bool message_wanted = end.failed && (record.should_fail.kind == suite::ShouldFail::Kind::yes_with_message ||
                                             options.keep_failure_message);
  std::string message;
  if (message_wanted) message = message_text(std::move(end), done.output);
  done.outcome = classify(record, end.failed, message, duration, options.time_options);
  done.duration = duration;
  if (end.failed && options.keep_failure_message) done.failure_message = std::move(message);
  return done;
}

}  // namespace runner
