#pragma once
// What a failed check leaves behind, caught on this thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "tests/support/one_case_report.hpp"

namespace test_support {

// What a failed check left behind: its message and the report it wrote.
struct Failure {
  bool failed = false;
  std::string message;
  std::string report;
};

// Installs a capture sink on this thread for one scope and puts the previous one back,
// also when something other than a failed check leaves the scope.
class ScopedSink {
 public:
  explicit ScopedSink(suite::CaptureBuffer& sink) : previous_(suite::capture_sink()) { suite::set_capture_sink(&sink); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;
  ~ScopedSink() { suite::set_capture_sink(previous_); }

 private:
  suite::CaptureBuffer* previous_;
};

// Runs `body` with a capture sink on this thread, so reports land in the result instead
// of standard error. The message is read back from the capture, as the runner reads it.
inline Failure failure_of(const std::function<void()>& body) {
  suite::CaptureBuffer captured;
  Failure result;
  {
    const ScopedSink sink(captured);
    try {
      body();
    } catch (const suite::CaseFailure&) {
      result.failed = true;
    }
  }
  const suite::TakenFailure taken = suite::take_failure();
  const io::Spool spool = captured.take();
  if (result.failed) result.message = taken.message(spool);
  result.report = spool.copy();
  return result;
}

// The message of the failure report that ends `shown` (a captured output as reports show
// it, after whatever the case printed before it fails): what stands between the report's
// first line and its last line feed, the note of a process's first report left out.
// Nothing when `shown` ends with no report.
inline std::optional<std::string> reported_message(std::string_view shown) {
  const std::string_view note = BACKTRACE_NOTE;
  const std::size_t head = shown.find("\nthread '");
  const std::size_t head_end = head == std::string_view::npos ? head : shown.find(") panicked at ", head);
  const std::size_t start = head_end == std::string_view::npos ? head_end : shown.find('\n', head_end);
  if (start == std::string_view::npos) return std::nullopt;
  if (shown.ends_with(note)) shown.remove_suffix(note.size());
  if (!shown.ends_with('\n') || shown.size() <= start) return std::nullopt;
  return std::string(shown.substr(start + 1, shown.size() - start - 2));
}

}  // namespace test_support
