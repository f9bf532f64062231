#pragma once
// `vrin version-remind VERSION`: records VERSION as the last seen version, so that
// hook-idle announces the change from it again at a later stop.
#include <string_view>

namespace vrin {

// Validates `version` as a semantic version and writes the Sentinel {"version":"<VERSION>"}
// atomically, holding the home's lock as hook-idle does (waiting at most LOCK_PATIENCE).
// Returns 0 when recorded; 1, with an error line on standard error and nothing written,
// when the version is invalid, ZOR_HOME is unset, another run held the lock throughout or
// the write fails.
int run_version_remind(std::string_view version);

}  // namespace vrin
