#include "runner/number.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

namespace runner {

std::variant<std::uint64_t, std::string_view> parse_number(std::string_view text) {
  if (text.empty()) return std::string_view("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // A lone sign is a malformed number, not an empty one.
  if (digits.empty()) return std::string_view("invalid digit found in string");
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  // Left to right: the first offending character decides the reason, so "99…9x" that
  // overflows before reaching the x reports the overflow.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::string_view("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::string_view("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

std::chrono::milliseconds to_millis(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(value < max ? value : max));
}

}  // namespace runner
