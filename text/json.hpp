#pragma once
// A strict JSON reader (RFC 8259, one complete document) and a compact writer that keeps
// member order. Shared by the suite (reading vrin's decision, writing fixture records) and
// by vrin (reading payloads and sentinels, writing decisions).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace text::json {

class Value;
using Array = std::vector<Value>;
// Members in document order. The reader keeps the first position of a repeated key and
// the last value given for it.
using Object = std::vector<std::pair<std::string, Value>>;

// A number as read: an integer that fits 64 bits keeps its exact value; anything else is
// a finite double.
struct Number {
  std::variant<std::uint64_t, std::int64_t, double> value;
  friend bool operator==(const Number&, const Number&) = default;
};

class Value {
 public:
  Value() : data_(nullptr) {}
  Value(std::nullptr_t) : data_(nullptr) {}
  Value(bool b) : data_(b) {}
  Value(Number n) : data_(n) {}
  Value(std::uint64_t n) : data_(Number{n}) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }

  // The member `key` when this is an object that has it; null otherwise.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

// A syntax error: one of the reader's fixed reason texts and the 1-based line and column
// of the byte where reading stopped.
struct ParseError {
  std::string_view reason;  // static text, e.g. "expected value"
  std::size_t line = 0;
  std::size_t column = 0;
  // "<reason> at line <line> column <column>"
  std::string describe() const;
};

struct ParseResult {
  std::optional<Value> value;  // present exactly when error is absent
  std::optional<ParseError> error;
};

// Reads exactly one JSON document from `input`; whitespace (space, tab, line feed, carriage
// return) may surround it, nothing else may. Nesting deeper than 128 arrays or objects is
// "recursion limit exceeded". Strings must be valid UTF-8.
ParseResult parse(std::string_view input);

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
