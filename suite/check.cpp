#include "suite/check.hpp"

#include <unistd.h>

#include <mutex>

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

  if (style == BacktraceStyle::off) {
    if (!note_written) {
      note_written = true;
      print_err("note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n");
    }
    return;
  }
  note_written = true;
  std::string trace;
  append_backtrace(trace, style);
  print_err(trace);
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

std::string equality_message(std::string_view message, const std::string& left, const std::string& right) {
  std::string out = "assertion `left == right` failed";
  if (!message.empty()) {
    out += ": ";
    out += message;
  }
  out += "\n  left: ";
  out += left;
  out += "\n right: ";
  out += right;
  return out;
}

}  // namespace detail

}  // namespace suite
