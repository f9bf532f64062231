#pragma once
// A strict JSON reader (RFC 8259, one complete document). Shared by the suite (reading
// vrin's decision) and by vrin (reading payloads and sentinels).
#include <cstddef>
#include <string>
#include <string_view>

#include "io/result.hpp"
#include "text/json_value.hpp"

namespace text::json {

// A syntax error: one of the reader's fixed reason texts and the 1-based line and column
// of the byte where reading stopped.
struct JsonError {
  std::string_view reason;  // static text, e.g. "expected value"
  std::size_t line = 0;
  std::size_t column = 0;
  // "<reason> at line <line> column <column>"
  std::string describe() const;
};

using ParseResult = io::Result<Value, JsonError>;

// Reads exactly one JSON document from `input`; whitespace (space, tab, line feed, carriage
// return) may surround it, nothing else may. Nesting deeper than 128 arrays or objects is
// "recursion limit exceeded". Strings must be valid UTF-8.
ParseResult parse(std::string_view input);

}  // namespace text::json
