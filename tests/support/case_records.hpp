#pragma once
// Case records for tests, built by field name, and the table of pointers the runner takes.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "suite/case_table.hpp"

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
  std::string_view source_path = "tests\\fake.cpp";
  std::uint32_t line = 7;                              // the name starts at column 4 of it
  std::optional<std::uint32_t> end_col = std::nullopt;  // absent: just past the name
};

// The record for `row`; its name and entry live as long as the row's.
constexpr suite::CaseRecord fake_record(const RecordRow& row) {
  return {
      .name = row.name,
      .ignore = row.ignore,
      .ignore_message = row.ignore_message,
      .source_path = row.source_path,
      .start_line = row.line,
      .start_col = 4,
      .end_line = row.line,
      .end_col = row.end_col.value_or(static_cast<std::uint32_t>(4 + row.name.size())),
      .should_fail = row.should_fail,
      .case_kind = row.case_kind,
      .entry = row.entry,
  };
}

// Owns records and lends the runner a table of pointers to them, in the given order.
// Move-only: the pointers refer to this object's records.
class RecordTable {
 public:
  RecordTable(std::initializer_list<suite::CaseRecord> records) : records_(records) {
    for (const suite::CaseRecord& record : records_) pointers_.push_back(&record);
  }
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  RecordTable(RecordTable&&) = default;
  RecordTable& operator=(RecordTable&&) = default;

  std::span<const suite::CaseRecord* const> table() const { return pointers_; }

 private:
  std::vector<suite::CaseRecord> records_;
  std::vector<const suite::CaseRecord*> pointers_;
};

}  // namespace test_support
