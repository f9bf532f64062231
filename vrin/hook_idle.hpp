#pragma once
// `vrin hook-idle`: the plugin host's stop hook. Announces, once, that the installed
// version has moved past the one last seen, and records the new one in the Sentinel.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrin {

// Everything one run decides on, gathered by the caller beforehand. Views must outlive
// the call to decide_hook_idle.
struct HookIdleInputs {
  std::string_view payload;                // standard input, the host's JSON payload
  bool echo_commune = false;               // VRIN_ECHO_COMMUNE is "1"
  bool home_set = true;                    // ZOR_HOME names a product home
  std::vector<std::string> perch_records;  // info.json of each Perch that has a "ready" file
  std::optional<std::string> sentinel;     // the Sentinel's content; absent when unreadable
  std::string current_version;             // the running version, not yet validated
  std::optional<std::string> changelog;    // CHANGELOG.md's content; absent when unreadable
};

// What the run must do: print `output` on standard output (empty, or the block decision),
// replace the Sentinel with `sentinel` when present, and print `diagnostics` (whole lines)
// on standard error. Nothing taken from the payload or the old Sentinel is ever put in
// `output`.
struct HookIdleOutcome {
  std::string output;
  std::optional<std::string> sentinel;
  std::string diagnostics;
};

// The whole decision, without touching the world. In order: VRIN_ECHO_COMMUNE = "1",
// "stop_hook_active": true, and a payload whose "session_id" matches no Perch each end
// the run with nothing to do. Then the Sentinel's version against the current one:
// missing, unusable or newer is recorded silently, equal is left byte for byte alone,
// older is announced with a block decision and recorded.
HookIdleOutcome decide_hook_idle(const HookIdleInputs& inputs);

// The command: reads standard input and the environment, decides, records the Sentinel,
// prints. Returns the exit status, which is 0 whatever happened: a failing stop hook would
// disturb the host, and every problem is reported on standard error instead.
int run_hook_idle();

}  // namespace vrin
