#pragma once
// `vrin hook-idle`: the plugin host's stop hook. Announces, once, that the installed
// version has moved past the one last seen, and records the new one in the Sentinel.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "io/result.hpp"

namespace vrin {

// The most a run reads of the files in a product home, far above anything real; the run
// says so on standard error when one is reached. A larger Perch record (a few hundred bytes
// in practice) counts as unreadable and its Perch is skipped; a larger Sentinel (some twenty
// bytes, written by this program) holds no version this program could have written, so it
// is replaced with the current version and nothing is announced; of a larger changelog only
// the whole lines of its first CHANGELOG_LIMIT bytes are read. Together they keep a run's
// peak resident set under 64 MiB whatever the home holds.
inline constexpr std::size_t RECORD_LIMIT = std::size_t{1} << 20;
inline constexpr std::size_t SENTINEL_LIMIT = std::size_t{64} << 10;
inline constexpr std::size_t CHANGELOG_LIMIT = std::size_t{16} << 20;

// The Sentinel as a run found it: its bytes; absent when no such file exists; an error
// when it exists but could not be opened or read, file_too_large when it holds more than
// SENTINEL_LIMIT bytes.
using SentinelRead = io::Result<std::optional<std::string>>;

// Everything one run decides on, gathered by the caller beforehand. Views must outlive
// the call to decide_hook_idle.
struct HookIdleInputs {
  std::string_view payload;                // standard input, the host's JSON payload
  bool echo_commune = false;               // VRIN_ECHO_COMMUNE is "1"
  bool home_set = true;                    // ZOR_HOME names a product home
  // info.json of each Perch that has a "ready" file; those that do not name the payload's
  // session may be left out.
  std::vector<std::string> perch_records;
  SentinelRead sentinel{std::nullopt};    // read under the home's lock; none by default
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

// The whole decision, without touching the world: session_to_resolve, then
// decide_without_sentinel, then decide_by_sentinel, each when the one before leaves the
// decision open. In order: VRIN_ECHO_COMMUNE = "1", "stop_hook_active": true, and a payload
// whose "session_id" matches no Perch each end the run with nothing to do. Then the
// Sentinel's version against the current one: missing, unusable (larger than SENTINEL_LIMIT
// included) or newer is recorded silently, equal is left byte for byte alone, older is
// announced with a block decision and recorded. A Sentinel that cannot be read is left as it
// is, with a diagnostic and no announcement.
HookIdleOutcome decide_hook_idle(const HookIdleInputs& inputs);

// The first part of the decision, from the environment and the payload, which it parses: the
// session whose Perch the run looks for, the payload's "session_id" when it is a non-empty
// string; or the outcome when a guard, a missing ZOR_HOME or the lack of such an id ends the
// run before that. `perch_records` and what follows it are not looked at: a caller reads the
// Perch records only for a session, and needs to keep only those that name it.
using SessionOrOutcome = std::variant<std::string, HookIdleOutcome>;
SessionOrOutcome session_to_resolve(const HookIdleInputs& inputs);

// The part of the decision between `session` (from session_to_resolve) and the Sentinel: the
// outcome when no Perch record names the session or the current version is invalid; absent
// when the Sentinel decides. A caller reads the Sentinel, under the home's lock, only then.
std::optional<HookIdleOutcome> decide_without_sentinel(const HookIdleInputs& inputs,
                                                       std::string_view session);

// The rest of the decision, for inputs of which decide_without_sentinel decided nothing (so
// the current version is valid): the Sentinel's version against the current one.
HookIdleOutcome decide_by_sentinel(const HookIdleInputs& inputs);

// The command: reads standard input and the environment, decides, prints, records the
// Sentinel. Concurrent runs on one home take turns on the home's lock for reading,
// comparing and recording the Sentinel (version-remind takes the same turn for its write),
// so a version change is announced at most once; a run that waits longer than
// LOCK_PATIENCE for its turn announces nothing. Memory stays bounded whatever the home holds
// (see RECORD_LIMIT); standard input is read whole. The Sentinel moves only after standard
// output took the whole decision, so an announcement that could not be delivered comes again
// at the next stop. Returns the exit status, which is 0 whatever happened: a failing stop
// hook would disturb the host, and every problem is reported on standard error instead.
int run_hook_idle();

}  // namespace vrin
