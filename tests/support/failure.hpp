#pragma once
// What a failed check leaves behind, caught on this thread.
#include <functional>
#include <string>

#include "suite/capture.hpp"
#include "suite/check.hpp"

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
// of standard error.
inline Failure failure_of(const std::function<void()>& body) {
  suite::CaptureBuffer captured;
  Failure result;
  {
    const ScopedSink sink(captured);
    try {
      body();
    } catch (const suite::CaseFailure&) {
      result.failed = true;
      result.message = suite::last_failure_message();
    }
  }
  result.report = captured.snapshot();
  return result;
}

}  // namespace test_support
