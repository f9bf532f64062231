#pragma once
// Case records for tests, built by field name.
#include <cstdint>
#include <optional>
#include <string_view>

#include "suite/case_record.hpp"

namespace test_support {

// The fields a test chooses; the rest are those of a plain integration case.
// Example: fake_record({.name = "slow", .entry = &passes, .ignore = true}).
struct RecordRow {
  std::string_view name;
  suite::CaseEntry entry = nullptr;
  bool ignore = false;
  std::optional<std::string_view> ignore_message = std::nullopt;
  suite::ShouldFail should_fail = {};
  suite::CaseKind case_kind = suite::CaseKind::integration;
  // Where the case stands: the name starts at column 4 of `line` and ends on it. An empty
  // path leaves the record without a place: every line and column 0.
  std::string_view source_path = {};
  std::uint32_t line = 0;
};

// The record for `row`; its name and entry live as long as the row's.
constexpr suite::CaseRecord fake_record(const RecordRow& row) {
  const bool placed = !row.source_path.empty();
  return {
      .name = row.name,
      .ignore = row.ignore,
      .ignore_message = row.ignore_message,
      .source_path = row.source_path,
      .start_line = placed ? row.line : 0,
      .start_col = placed ? 4u : 0u,
      .end_line = placed ? row.line : 0,
      .end_col = placed ? static_cast<std::uint32_t>(4 + row.name.size()) : 0u,
      .should_fail = row.should_fail,
      .case_kind = row.case_kind,
      .entry = row.entry,
  };
}

// A record with a name (and kind) and nothing else: what the writers print of a case.
// `name` must be a literal or outlive the record.
constexpr suite::CaseRecord named(std::string_view name, suite::CaseKind kind = suite::CaseKind::integration) {
  return fake_record({.name = name, .case_kind = kind});
}

}  // namespace test_support
