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

thread_local std::string last_message;

constexpr std::size_t REPORT_BUFFER = 512;

}  // namespace

const std::string& last_failure_message() { return last_message; }

std::string take_last_failure_message() { return std::exchange(last_message, std::string()); }

void write_failure_report(std::string_view message, const std::source_location& where) {
  const std::lock_guard<std::mutex> hold(report_lock);
  const BacktraceStyle style = configured_backtrace_style();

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

  // What follows the message: the note once per process, or the backtrace.
  std::string tail;
  if (style != BacktraceStyle::off) {
    append_backtrace(tail, style);
  } else if (!note_written) {
    tail = "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n";
  }
  note_written = true;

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
  write_failure_report(message, where);
  last_message = std::move(message);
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
                  right_label.size() + right.size());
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
