// The thirteen acceptance cases. Until a body is built it fails loudly.
#include "cases/version_changelog.hpp"

#include <source_location>

#include "suite/check.hpp"

namespace cases {
namespace {
[[noreturn]] void not_built() { suite::fail("case body not built yet", std::source_location::current()); }
}  // namespace

void block_reason_matches_reference_invariants() { not_built(); }
void echo_commune_does_not_spawn_when_version_block_fires() { not_built(); }
void first_install_silent_writes_sentinel() { not_built(); }
void malformed_sentinel_treated_as_first_install() { not_built(); }
void multi_step_mismatch_emits_block_with_step_count() { not_built(); }
void no_perch_skips_emission() { not_built(); }
void sentinel_equal_no_emit() { not_built(); }
void single_step_mismatch_emits_block() { not_built(); }
void stop_hook_active_skips_emission() { not_built(); }
void version_remind_missing_arg_exits_nonzero() { not_built(); }
void version_remind_non_semver_exits_1() { not_built(); }
void version_remind_rollback_round_trip() { not_built(); }
void vrin_echo_commune_guard_skips_emission() { not_built(); }

}  // namespace cases
