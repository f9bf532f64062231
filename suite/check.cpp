#include "suite/check.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "suite/backtrace.hpp"
#include "suite/capture.hpp"
#include "text/utf8.hpp"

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

namespace {

// Writes a message to standard error as the reports show it: a message may quote invalid
// UTF-8 as it is, and standard error gets it decoded, in pieces. A capture sink takes the
// bytes as they are; its readers decode them.
void print_err_shown(std::string_view message) {
  if (capture_sink() != nullptr || text::is_valid_utf8(message)) {
    print_err(message);
    return;
  }
  text::LossyDecoder decoder;
  std::string shown;
  constexpr std::size_t piece = std::size_t{64} << 10;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    shown.clear();
    decoder.feed(message.substr(at, piece), shown);
    print_err(shown);
  }
  shown.clear();
  decoder.finish(shown);
  print_err(shown);
}

// The report for the message made of `parts` joined: the head, the parts, a line feed, then
// the note or the backtrace. Steps up to the message go out in one write when they fit the
// buffer, so a report is never split by another writer of standard error; a longer one goes
// out piece by piece. Returns where the message starts in the thread's capture sink (when
// there is one). Being in this unnamed namespace, the function has no symbol of its own, so
// a short backtrace starts at the caller of fail() or write_failure_report().
std::size_t write_report(std::span<const std::string_view> parts, const std::source_location& where) {
  const std::lock_guard<std::mutex> hold(report_lock);
  const BacktraceStyle style = configured_backtrace_style();
  std::string tail;
  if (style == BacktraceStyle::off) {
    tail = note_once();
  } else {
    note_written = true;
    append_backtrace(tail, style);
  }
  std::string head = report_head(where);
  const std::size_t head_size = head.size();
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  CaptureBuffer* const sink = capture_sink();
  const std::size_t before = sink != nullptr ? sink->size() : 0;
  if (head.size() + size + 1 <= REPORT_BUFFER) {
    for (const std::string_view part : parts) head += part;
    head += '\n';
    print_err_shown(head);
  } else {
    print_err(head);
    for (const std::string_view part : parts) print_err_shown(part);
    print_err("\n");
  }
  if (!tail.empty()) print_err(tail);
  return before + head_size;
}

}  // namespace

void write_failure_report(std::string_view message, const std::source_location& where) {
  const std::string_view parts[] = {message};
  static_cast<void>(write_report(parts, where));
}

void fail(std::span<const std::string_view> parts, const std::source_location& where) {
  const std::size_t at = write_report(parts, where);
  if (CaptureBuffer* const sink = capture_sink()) {
    // The sink holds the only copy of the message.
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    last_failure = {{}, sink, {at, size}};
  } else {
    std::string message;
    for (const std::string_view part : parts) message += part;
    last_failure = {std::move(message), nullptr, {}};
  }
  throw CaseFailure{};
}

void fail(std::string message, const std::source_location& where) {
  const std::string_view parts[] = {message};
  fail(parts, where);
}

void assert_true(bool condition, Located condition_text) {
  if (!condition) fail("assertion failed: " + std::string(condition_text.text), condition_text.where);
}

namespace detail {

void fail_equality(std::span<const std::string_view> message_parts, const std::string& left,
                   const std::string& right, const std::source_location& where) {
  // The message is empty when every part is.
  const bool has_message =
      std::any_of(message_parts.begin(), message_parts.end(), [](std::string_view part) { return !part.empty(); });
  std::vector<std::string_view> parts{"assertion `left == right` failed"};
  if (has_message) {
    parts.emplace_back(": ");
    parts.insert(parts.end(), message_parts.begin(), message_parts.end());
  }
  parts.insert(parts.end(), {"\n  left: ", left, "\n right: ", right});
  fail(parts, where);
}

}  // namespace detail

}  // namespace suite
