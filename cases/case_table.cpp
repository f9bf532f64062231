// The case table: one record per case, in ascending byte order of name. Positions are
// those of the case functions in the package's source file tests\version_changelog.cpp.
#include "cases/version_changelog.hpp"
#include "suite/case_table.hpp"

namespace {

using suite::CaseRecord;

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

constexpr CaseRecord block_reason_matches_reference_invariants_record =
    integration_case("block_reason_matches_reference_invariants", 660, &suite::entry_of<&cases::block_reason_matches_reference_invariants>);
constexpr CaseRecord echo_commune_does_not_spawn_when_version_block_fires_record =
    integration_case("echo_commune_does_not_spawn_when_version_block_fires", 758, &suite::entry_of<&cases::echo_commune_does_not_spawn_when_version_block_fires>);
constexpr CaseRecord first_install_silent_writes_sentinel_record =
    integration_case("first_install_silent_writes_sentinel", 225, &suite::entry_of<&cases::first_install_silent_writes_sentinel>);
constexpr CaseRecord malformed_sentinel_treated_as_first_install_record =
    integration_case("malformed_sentinel_treated_as_first_install", 566, &suite::entry_of<&cases::malformed_sentinel_treated_as_first_install>);
constexpr CaseRecord multi_step_mismatch_emits_block_with_step_count_record =
    integration_case("multi_step_mismatch_emits_block_with_step_count", 307, &suite::entry_of<&cases::multi_step_mismatch_emits_block_with_step_count>);
constexpr CaseRecord no_perch_skips_emission_record =
    integration_case("no_perch_skips_emission", 406, &suite::entry_of<&cases::no_perch_skips_emission>);
constexpr CaseRecord sentinel_equal_no_emit_record =
    integration_case("sentinel_equal_no_emit", 338, &suite::entry_of<&cases::sentinel_equal_no_emit>);
constexpr CaseRecord single_step_mismatch_emits_block_record =
    integration_case("single_step_mismatch_emits_block", 269, &suite::entry_of<&cases::single_step_mismatch_emits_block>);
constexpr CaseRecord stop_hook_active_skips_emission_record =
    integration_case("stop_hook_active_skips_emission", 438, &suite::entry_of<&cases::stop_hook_active_skips_emission>);
constexpr CaseRecord version_remind_missing_arg_exits_nonzero_record =
    integration_case("version_remind_missing_arg_exits_nonzero", 502, &suite::entry_of<&cases::version_remind_missing_arg_exits_nonzero>);
constexpr CaseRecord version_remind_non_semver_exits_1_record =
    integration_case("version_remind_non_semver_exits_1", 531, &suite::entry_of<&cases::version_remind_non_semver_exits_1>);
constexpr CaseRecord version_remind_rollback_round_trip_record =
    integration_case("version_remind_rollback_round_trip", 470, &suite::entry_of<&cases::version_remind_rollback_round_trip>);
constexpr CaseRecord vrin_echo_commune_guard_skips_emission_record =
    integration_case("vrin_echo_commune_guard_skips_emission", 370, &suite::entry_of<&cases::vrin_echo_commune_guard_skips_emission>);

}  // namespace

namespace suite {

const CaseRecord* const CASE_TABLE[CASE_COUNT] = {
    &block_reason_matches_reference_invariants_record,
    &echo_commune_does_not_spawn_when_version_block_fires_record,
    &first_install_silent_writes_sentinel_record,
    &malformed_sentinel_treated_as_first_install_record,
    &multi_step_mismatch_emits_block_with_step_count_record,
    &no_perch_skips_emission_record,
    &sentinel_equal_no_emit_record,
    &single_step_mismatch_emits_block_record,
    &stop_hook_active_skips_emission_record,
    &version_remind_missing_arg_exits_nonzero_record,
    &version_remind_non_semver_exits_1_record,
    &version_remind_rollback_round_trip_record,
    &vrin_echo_commune_guard_skips_emission_record,
};

}  // namespace suite
