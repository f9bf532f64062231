#pragma once
// JSON values as the reader builds them and the writer takes them.
#include <cstdint>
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

  // The member `key` when this is an object that has it; null otherwise. Points into this
  // value.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

// The text of the member `name` when `object` is an object whose member `name` is a string;
// null otherwise (not an object, no such member, or a member of another type). Points into
// `object`.
const std::string* string_member(const Value& object, std::string_view name);

}  // namespace text::json
