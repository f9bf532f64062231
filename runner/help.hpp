#pragma once
// The help the runner prints for --help.
#include <string>
#include <string_view>

namespace runner {

// The help, exactly as printed for `program` ("..." when there were no arguments at all).
std::string help_text(std::string_view program);

}  // namespace runner
