#include "suite/config.hpp"

namespace suite {

namespace {

const Config defaults;
thread_local const Config* installed = nullptr;

}  // namespace

const Config& config() { return installed != nullptr ? *installed : defaults; }

ConfigScope::ConfigScope(const Config& config) : config_(config), outer_(installed) { installed = &config_; }

ConfigScope::~ConfigScope() { installed = outer_; }

}  // namespace suite
