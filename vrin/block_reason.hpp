#pragma once
// The announcement that hook-idle hands the plugin host when the installed version moved
// past the last one seen, and the block decision that carries it.
#include <optional>
#include <string>
#include <string_view>

#include "vrin/semver.hpp"

namespace vrin {

// The reason text for an update from `old_version` to `new_version`. The step count and
// the two release dates come from `changelog` (the text of CHANGELOG.md); when it is
// absent or names neither release, the step count is 1 and the dates "unknown".
std::string block_reason(const Version& old_version, const Version& new_version,
                         std::optional<std::string_view> changelog);

// {"decision":"block","reason":"<reason>"} as compact JSON, then one line feed. Only the
// quotation mark, the backslash and control characters are escaped, so the reason's tags
// reach the host's output with their angle brackets as they are.
std::string block_decision(std::string_view reason);

}  // namespace vrin
