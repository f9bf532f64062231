#pragma once
// The compact JSON writer, which keeps member order, and the diagnostic form of values.
// Shared by the suite (fixture records), the runner (the JSON report) and vrin (decisions).
#include <string>
#include <string_view>

#include "text/json_value.hpp"

namespace text::json {

// Diagnostic form: Null, Bool(true), Number(1.5), String("..."), Array [a, b], Object {"k": v}.
std::string debug_form(const Value& value);

// Which bytes a writer escapes besides the quotation mark and the backslash.
enum class Escape {
  control,         // 0x00..0x1F, as \b \t \n \f \r or \u00xx
  control_and_del  // the same, and 0x7F as \u007f
};

// Appends `s` as a JSON string literal with its quotes. Non-ASCII bytes are copied.
void append_string(std::string& out, std::string_view s, Escape escape = Escape::control);

// Appends the compact form of `value`: no whitespace, members in order.
void append_compact(std::string& out, const Value& value);
std::string to_compact(const Value& value);

}  // namespace text::json
