// The JSON reader on arbitrary bytes: it never crashes, every refusal has a position
// inside the input, and what it accepts survives a trip through the compact writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const text::json::ParseResult result = text::json::parse(input);
  if (result.value.has_value() == result.error.has_value()) __builtin_trap();
  if (result.error) {
    if (result.error->line == 0 || result.error->column > size) __builtin_trap();
    (void)result.error->describe();
    return 0;
  }
  const std::string compact = text::json::to_compact(*result.value);
  const text::json::ParseResult again = text::json::parse(compact);
  if (!again.value || !(*again.value == *result.value)) __builtin_trap();
  if (text::json::to_compact(*again.value) != compact) __builtin_trap();
  (void)text::json::debug_form(*result.value);
  return 0;
}
