// The case table field by field: the thirteen records in ascending byte order of name,
// each at its fixed position in the package's source file (data of the record, not a line
// of this repository), with every other field at its plain integration-case value.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

#include "cases/case_table.hpp"

namespace {

// Holds just the fields that vary between records; the test compares the rest with one shared
// value. `line` is checked against both start_line and end_line, so a case's position never spans
// lines.
struct ExpectedRecord {
  std::string_view name;
  std::uint32_t line;
  // In each row this is the start column 4 plus the length of the name: `no_perch_skips_emission`
  // has 23 characters, giving 27. A renamed case therefore needs a new value here.
  std::uint32_t end_col;
};

// Rows are matched to CASE_TABLE by index, so a new case must go in at its sorted place in both.
// The suite run tests also compare sorted result names with the table's order.
constexpr ExpectedRecord EXPECTED[] = {
    {.name = "block_reason_matches_reference_invariants", .line = 660, .end_col = 45},
    {.name = "echo_commune_does_not_spawn_when_version_block_fires", .line = 758, .end_col = 56},
    {.name = "first_install_silent_writes_sentinel", .line = 225, .end_col = 40},
    {.name = "malformed_sentinel_treated_as_first_install", .line = 566, .end_col = 47},
    {.name = "multi_step_mismatch_emits_block_with_step_count", .line = 307, .end_col = 51},
    {.name = "no_perch_skips_emission", .line = 406, .end_col = 27},
    {.name = "sentinel_equal_no_emit", .line = 338, .end_col = 26},
    {.name = "single_step_mismatch_emits_block", .line = 269, .end_col = 36},
    {.name = "stop_hook_active_skips_emission", .line = 438, .end_col = 35},
    {.name = "version_remind_missing_arg_exits_nonzero", .line = 502, .end_col = 44},
    {.name = "version_remind_non_semver_exits_1", .line = 531, .end_col = 37},
    {.name = "version_remind_rollback_round_trip", .line = 470, .end_col = 38},
    {.name = "vrin_echo_commune_guard_skips_emission", .line = 370, .end_col = 42},
};

TEST(CaseTableTest, HoldsTheThirteenRecordsInOrderWithTheirFields) {
  // Fatal, because the loop indexes CASE_TABLE up to the size of EXPECTED.
  ASSERT_EQ(cases::CASE_TABLE.size(), std::size(EXPECTED));
  std::set<suite::CaseEntry> entries;
  for (std::size_t i = 0; i < std::size(EXPECTED); ++i) {
    const ExpectedRecord& expected = EXPECTED[i];
    SCOPED_TRACE(expected.name);
    // Must stop the test here, since the next line dereferences the pointer.
    ASSERT_NE(cases::CASE_TABLE[i], nullptr);
    const suite::CaseRecord& record = *cases::CASE_TABLE[i];
    EXPECT_EQ(record.name, expected.name);
    EXPECT_FALSE(record.ignore);
    EXPECT_EQ(record.ignore_message, std::nullopt);
    EXPECT_EQ(record.source_path, "tests\\version_changelog.cpp");
    EXPECT_EQ(record.start_line, expected.line);
    EXPECT_EQ(record.start_col, 4u);
    EXPECT_EQ(record.end_line, expected.line);
    EXPECT_EQ(record.end_col, expected.end_col);
    EXPECT_EQ(record.should_fail.kind, suite::ShouldFail::Kind::no);
    EXPECT_FALSE(record.compile_fail);
    EXPECT_FALSE(record.no_run);
    EXPECT_EQ(record.case_kind, suite::CaseKind::integration);
    ASSERT_NE(record.entry, nullptr);
    // insert() yields false when an earlier record already holds this function, which catches a
    // copied record whose entry was left unchanged.
    EXPECT_TRUE(entries.insert(record.entry).second) << "two records share one entry";
  }
}

}  // namespace
