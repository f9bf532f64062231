#pragma once
// The thirteen acceptance case bodies. Each takes ENV_LOCK, builds its Sandbox, runs vrin
// and checks what it did; a failed check ends the body by throwing suite::CaseFailure.

namespace cases {

void block_reason_matches_reference_invariants();
void echo_commune_does_not_spawn_when_version_block_fires();
void first_install_silent_writes_sentinel();
void malformed_sentinel_treated_as_first_install();
void multi_step_mismatch_emits_block_with_step_count();
void no_perch_skips_emission();
void sentinel_equal_no_emit();
void single_step_mismatch_emits_block();
void stop_hook_active_skips_emission();
void version_remind_missing_arg_exits_nonzero();
void version_remind_non_semver_exits_1();
void version_remind_rollback_round_trip();
void vrin_echo_commune_guard_skips_emission();

}  // namespace cases
