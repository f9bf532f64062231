#pragma once
// vrin's command line: picks the command and turns usage mistakes into exit status 2.
#include <span>
#include <string_view>

namespace vrin {

// The usage text, ending with a line feed.
extern const std::string_view USAGE;

// Runs vrin with `args` (without the program name) and returns the exit status:
// 0 success, 1 a command that failed, 2 a usage error. --help/-h prints the usage on
// standard output, --version/-V "vrin <version>".
int run_cli(std::span<const std::string_view> args);

}  // namespace vrin
