#pragma once
// Hook-idle inputs shared by the vrin tests: a Perch for "test-session", the payload that
// names it, and the reference situation (1.10.9 seen, 1.10.10 running, the changelog).
#include <optional>
#include <string>
#include <string_view>

#include "suite/fixture.hpp"
#include "vrin/hook_idle.hpp"

namespace test_support {

inline constexpr std::string_view PERCH_RECORD =
    R"({"vrin_id":"test-vrin","started":"2026-05-17 00:00:00 PDT","pid":1,"parent_pid":1,)"
    R"("mode":"listen","session_id":"test-session","state":"listener","project_history":[]})";
inline constexpr std::string_view PAYLOAD = R"({"session_id":"test-session"})";

// The inputs of a run that announces 1.10.9 -> 1.10.10; tests change what they look at.
inline vrin::HookIdleInputs reference_inputs() {
  vrin::HookIdleInputs inputs;
  inputs.payload = PAYLOAD;
  inputs.perch_records = {std::string(PERCH_RECORD)};
  inputs.sentinel = std::optional<std::string>(R"({"version":"1.10.9"})");
  inputs.current_version = "1.10.10";
  inputs.changelog = std::string(suite::CHANGELOG_FIXTURE);
  return inputs;
}

}  // namespace test_support
