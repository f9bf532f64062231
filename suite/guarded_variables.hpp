#pragma once
// The variables a case's EnvGuard sets in the suite's own environment: the guard sets and
// restores them, and the kept evidence of a run shows them.

namespace suite {

// The variables an EnvGuard sets, in the order it sets and restores them.
inline constexpr const char* ENV_GUARD_VARIABLES[3] = {"ZOR_HOME", "REZAZU_PLUGIN_ROOT", "ZOR_OVERRIDE_PKG_VERSION"};

}  // namespace suite
