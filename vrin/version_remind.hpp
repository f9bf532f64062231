#pragma once
// `vrin version-remind VERSION`: records VERSION as the last seen version, so that
// hook-idle announces the change from it again at a later stop.
#include <string_view>

namespace vrin {

// Validates `version` as a semantic version and writes the Sentinel {"version":"<VERSION>"}
// atomically. Returns 0 when recorded; 1, with an error line on standard error and nothing
// written, when the version is invalid, ZOR_HOME is unset or the write fails.
int run_version_remind(std::string_view version);

}  // namespace vrin
