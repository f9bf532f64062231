#pragma once
// Shared helpers for the suite core's tests.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/capture.hpp"
#include "suite/check.hpp"

namespace suite_test {

// Sets or removes one variable of the test's own environment and puts the old value back
// on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = std::string(old);
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// What a failed check left behind: its message and the report it wrote.
struct Failure {
  bool failed = false;
  std::string message;
  std::string report;
};

// Runs `body` with a capture sink on this thread, so reports land in the result instead
// of standard error.
inline Failure failure_of(const std::function<void()>& body) {
  suite::CaptureBuffer captured;
  suite::CaptureBuffer* const previous = suite::capture_sink();
  suite::set_capture_sink(&captured);
  Failure result;
  try {
    body();
  } catch (const suite::CaseFailure&) {
    result.failed = true;
    result.message = suite::last_failure_message();
  }
  suite::set_capture_sink(previous);
  result.report = captured.snapshot();
  return result;
}

}  // namespace suite_test
