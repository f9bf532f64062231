#pragma once
// Small helpers shared by the report writer tests: outcomes and finished cases built from
// literals and an output that keeps every write apart and can be told to fail; the records
// of tests/support/case_records.hpp come with them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/output.hpp"
#include "runner/report_writer.hpp"
#include "tests/support/case_records.hpp"

namespace test_support {

inline runner::CaseOutcome outcome(runner::CaseOutcome::Kind kind, std::string_view message = {}) {
  return runner::CaseOutcome{kind, std::string(message)};
}

// A finished case as the writers receive it.
inline runner::CompletedCase finished(const suite::CaseRecord& record, runner::CaseOutcome outcome,
                                      std::optional<runner::Duration> duration = std::nullopt,
                                      io::Spool output = io::Spool()) {
  return {.record = record, .outcome = std::move(outcome), .duration = duration, .output = std::move(output), .notices = {}};
}

// Records each write separately; from write number `fail_from` (0-based) on, refuses with
// "no space left on device" and records nothing.
class RecordingOutput final : public runner::Output {
 public:
  explicit RecordingOutput(std::size_t fail_from = static_cast<std::size_t>(-1)) : fail_from_(fail_from) {}
  std::error_code write(std::string_view bytes) override {
    if (calls_++ >= fail_from_) return std::make_error_code(std::errc::no_space_on_device);
    writes.emplace_back(bytes);
    return {};
  }
  std::string text() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
  std::vector<std::string> writes;

 private:
  std::size_t fail_from_;
  std::size_t calls_ = 0;
};

}  // namespace test_support
