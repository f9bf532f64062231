// The JSON reader on arbitrary bytes: it never crashes, every refusal has a position
// inside the input, and what it accepts survives a trip through the compact writer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fields.hpp"
#include "text/json_reader.hpp"
#include "text/json_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const text::json::ParseResult result = text::json::parse(fuzz::as_text(data, size));
  if (!result.ok()) {
    const text::json::JsonError& error = result.error();
    if (error.reason.empty() || error.line == 0 || error.column > size) __builtin_trap();
    (void)error.describe();
    return 0;
  }
  const std::string compact = text::json::to_compact(*result);
  const text::json::ParseResult again = text::json::parse(compact);
  if (!again.ok() || !(*again == *result)) __builtin_trap();
  if (text::json::to_compact(*again) != compact) __builtin_trap();
  (void)text::json::debug_form(*result);
  return 0;
}
