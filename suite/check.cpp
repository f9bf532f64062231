#include "suite/check.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "suite/backtrace.hpp"
#include "suite/capture.hpp"

namespace suite {

namespace {

// Keeps reports of cases failing at the same moment from interleaving.
std::mutex report_lock;

// Read at the first report and kept for the rest of the process; guarded by report_lock.
bool style_read = false;
BacktraceStyle style = BacktraceStyle::off;
// The note goes with the first report of the process only.
bool note_written = false;

thread_local std::string thread_name;
thread_local bool thread_named = false;
thread_local std::string last_message;

constexpr std::size_t REPORT_BUFFER = 512;

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a report that cannot be written is dropped; the case still fails
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One piece of the report, to the thread's capture sink or to standard error.
void emit(CaptureBuffer* sink, std::string_view bytes) {
  if (sink != nullptr) {
    sink->append(bytes);
  } else {
    write_fd(STDERR_FILENO, bytes);
  }
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  thread_name.assign(name);
  thread_named = true;
  // Also visible to debuggers and ps, which allow 15 bytes.
  const std::string short_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), short_name.c_str());
}

void mark_main_thread() {
  thread_name = "main";
  thread_named = true;
}

std::string_view current_thread_name() { return thread_named ? std::string_view(thread_name) : "<unnamed>"; }

const std::string& last_failure_message() { return last_message; }

void write_failure_report(std::string_view message, const std::source_location& where) {
  const std::lock_guard<std::mutex> hold(report_lock);
  if (!style_read) {
    style = backtrace_style_of(std::getenv("VCL_BACKTRACE"));
    style_read = true;
  }
  CaptureBuffer* const sink = capture_sink();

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
    emit(sink, head);
  } else {
    emit(sink, head);
    emit(sink, message);
    emit(sink, "\n");
  }

  if (style == BacktraceStyle::off) {
    if (!note_written) {
      note_written = true;
      emit(sink, "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n");
    }
    return;
  }
  note_written = true;
  std::string trace;
  append_backtrace(trace, style);
  emit(sink, trace);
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
