// The case table: one record per case, in ascending byte order of name. The source path
// and the lines are fixed metadata that the reports must show as they are: they are not
// positions in this repository's sources, and no edit of the case bodies moves them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "cases/case_table.hpp"
#include "cases/version_changelog.hpp"

namespace {

using suite::CaseRecord;

// An integration case whose name begins at column 4 of `line`.
constexpr CaseRecord integration_case(std::string_view name, std::uint32_t line, suite::CaseEntry entry) {
  CaseRecord record;
  record.name = name;
  record.source_path = "tests\\version_changelog.cpp";
  record.start_line = line;
  record.start_col = 4;
  record.end_line = line;
  record.end_col = static_cast<std::uint32_t>(4 + name.size());
  record.case_kind = suite::CaseKind::integration;
  record.entry = entry;
  return record;
}

// The record's name and its entry come from the one token naming the case function, so
// the two cannot drift apart.
#define VCL_INTEGRATION_CASE(function, line) \
  integration_case(#function, line, &suite::entry_of<&cases::function>)

constexpr CaseRecord RECORDS[] = {
    VCL_INTEGRATION_CASE(block_reason_matches_reference_invariants, 660),
    VCL_INTEGRATION_CASE(echo_commune_does_not_spawn_when_version_block_fires, 758),
    VCL_INTEGRATION_CASE(first_install_silent_writes_sentinel, 225),
    VCL_INTEGRATION_CASE(malformed_sentinel_treated_as_first_install, 566),
    VCL_INTEGRATION_CASE(multi_step_mismatch_emits_block_with_step_count, 307),
    VCL_INTEGRATION_CASE(no_perch_skips_emission, 406),
    VCL_INTEGRATION_CASE(sentinel_equal_no_emit, 338),
    VCL_INTEGRATION_CASE(single_step_mismatch_emits_block, 269),
    VCL_INTEGRATION_CASE(stop_hook_active_skips_emission, 438),
    VCL_INTEGRATION_CASE(version_remind_missing_arg_exits_nonzero, 502),
    VCL_INTEGRATION_CASE(version_remind_non_semver_exits_1, 531),
    VCL_INTEGRATION_CASE(version_remind_rollback_round_trip, 470),
    VCL_INTEGRATION_CASE(vrin_echo_commune_guard_skips_emission, 370),
};

#undef VCL_INTEGRATION_CASE

static_assert(std::size(RECORDS) == cases::CASE_COUNT);

// The runner keeps the table's order, so the order is part of the table's contract.
constexpr bool names_ascend() {
  for (std::size_t i = 1; i < std::size(RECORDS); ++i) {
    if (!(RECORDS[i - 1].name < RECORDS[i].name)) return false;
  }
  return true;
}
static_assert(names_ascend(), "case records must be in ascending byte order of name");

template <std::size_t... Index>
constexpr std::array<const CaseRecord*, sizeof...(Index)> addresses_of_records(std::index_sequence<Index...>) {
  return {&RECORDS[Index]...};
}

}  // namespace

namespace cases {

constinit const std::array<const CaseRecord*, CASE_COUNT> CASE_TABLE =
    addresses_of_records(std::make_index_sequence<CASE_COUNT>());

}  // namespace cases
