/*
 * Looks up object members by a linear scan that stops at the first match, and yields null instead
 * of failing on values of another type.
 */
#include "text/json_value.hpp"

namespace text::json {

const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (members == nullptr) return nullptr;
  for (const auto& [name, member] : *members) {
    if (name == key) return &member;
  }
  return nullptr;
}

const std::string* string_member(const Value& object, std::string_view name) {
  const Value* member = object.find(name);
  return member == nullptr ? nullptr : member->as_string();
}

}  // namespace text::json
