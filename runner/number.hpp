#pragma once
// The unsigned numbers of the command line and the runner's variables.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <variant>

namespace runner {

// Optional "+", then ASCII digits, no overflow. The error is one of "cannot parse integer
// from empty string", "invalid digit found in string", "number too large to fit in target type".
std::variant<std::uint64_t, std::string_view> parse_number(std::string_view text);

// `value` milliseconds, or the longest the clock type holds when that is less: larger values
// are "never reached" either way.
std::chrono::milliseconds to_millis(std::uint64_t value);

}  // namespace runner
