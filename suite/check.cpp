#include "suite/check.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "suite/backtrace.hpp"
#include "suite/capture.hpp"

namespace suite {

namespace {

// Keeps reports of cases failing at the same moment from interleaving.
std::mutex report_lock;
// The note goes with the first report of the process only; guarded by report_lock.
bool note_written = false;

// The last failed check on this thread: its message, or, when the report went to a capture
// sink, the sink and the message's place in it.
struct LastFailure {
  std::string message;
  CaptureBuffer* sink = nullptr;
  TakenFailure::Place place;
};
thread_local LastFailure last_failure;

constexpr std::size_t REPORT_BUFFER = 512;

// The first line of a report: "\nthread '<name>' (<tid>) panicked at <file>:<line>:<col>:\n".
std::string report_head(const std::source_location& where) {
  std::string head = "\nthread '";
  head += current_thread_name();
  head += "' (";
  head += std::to_string(::gettid());
  head += ") panicked at ";
  head += where.file_name();
  head += ':';
  head += std::to_string(where.line());
  head += ':';
  head += std::to_string(where.column());
  head += ":\n";
  return head;
}

// What follows the message when no backtrace is asked for: the note, with the first report
// of the process only. Called with report_lock held.
std::string_view note_once() {
  const bool first = !note_written;
  note_written = true;
  return first ? "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n" : "";
}

}  // namespace

const std::string& last_failure_message() {
  if (last_failure.sink != nullptr && last_failure.sink == capture_sink()) {
    last_failure.message = last_failure.sink->copy(last_failure.place.at, last_failure.place.size);
  }
  last_failure.sink = nullptr;
  return last_failure.message;
}

TakenFailure take_last_failure() {
  LastFailure last = std::exchange(last_failure, LastFailure());
  if (last.sink != nullptr) return {{}, last.place};
  return {std::move(last.message), std::nullopt};
}

// The backtrace is taken here and in fail(), not in a helper, so that a short one starts at
// the caller of the reporting functions.
void write_failure_report(std::string_view message, const std::source_location& where) {
  const std::lock_guard<std::mutex> hold(report_lock);
  const BacktraceStyle style = configured_backtrace_style();
  std::string head = report_head(where);
  std::string tail;
  if (style == BacktraceStyle::off) {
    tail = note_once();
  } else {
    note_written = true;
    append_backtrace(tail, style);
  }

  // A message may quote megabytes of vrin's output: the capture grows once for the whole
  // report instead of doubling under it.
  if (CaptureBuffer* sink = capture_sink()) sink->reserve_more(head.size() + message.size() + 1 + tail.size());

  // Steps up to the message go out in one write when they fit the buffer, so a report is
  // never split by another writer of standard error; a longer one goes out piece by piece.
  if (head.size() + message.size() + 1 <= REPORT_BUFFER) {
    head += message;
    head += '\n';
    print_err(head);
  } else {
    print_err(head);
    print_err(message);
    print_err("\n");
  }
  if (!tail.empty()) print_err(tail);
}

void fail(std::string message, const std::source_location& where) {
  CaptureBuffer* const sink = capture_sink();
  if (sink == nullptr) {
    write_failure_report(message, where);
    last_failure = {std::move(message), nullptr, {}};
    throw CaseFailure{};
  }
  // The same report as write_failure_report's, built in the message's own storage and
  // handed to the sink, which then holds the only copy of the message.
  const std::size_t size = message.size();
  std::size_t at = 0;
  {
    const std::lock_guard<std::mutex> hold(report_lock);
    const BacktraceStyle style = configured_backtrace_style();
    const std::string head = report_head(where);
    std::string tail;
    if (style == BacktraceStyle::off) {
      tail = note_once();
    } else {
      note_written = true;
      append_backtrace(tail, style);
    }
    message.reserve(head.size() + size + 1 + tail.size());
    message.insert(0, head);
    message += '\n';
    message += tail;
    at = sink->adopt(std::move(message)) + head.size();
  }
  last_failure = {{}, sink, {at, size}};
  throw CaseFailure{};
}

void assert_true(bool condition, Located condition_text) {
  if (!condition) fail("assertion failed: " + std::string(condition_text.text), condition_text.where);
}

namespace detail {

std::string equality_message(std::string message, const std::string& left, const std::string& right) {
  constexpr std::string_view head = "assertion `left == right` failed";
  constexpr std::string_view separator = ": ";
  constexpr std::string_view left_label = "\n  left: ";
  constexpr std::string_view right_label = "\n right: ";
  const bool has_message = !message.empty();
  message.reserve(head.size() + separator.size() + message.size() + left_label.size() + left.size() +
                  right_label.size() + right.size() + REPORT_ROOM);
  if (has_message) message.insert(0, separator);
  message.insert(0, head);
  message += left_label;
  message += left;
  message += right_label;
  message += right;
  return message;
}

}  // namespace detail

}  // namespace suite
