#pragma once
// The diagnostic form of values inside failure messages: texts quoted and escaped,
// integers in decimal. Other types (exit statuses, JSON values, errors) provide their own
// `debug_form` overloads next to their definitions.
#include <concepts>
#include <string>
#include <string_view>

namespace text {

// `utf8` between double quotes: \" \\ \t \n \r \0 escaped; other control characters,
// Grapheme_Extend characters and non-printable characters as \u{hex}, lower-case hex
// without leading zeros; everything else verbatim (a single quote too). Invalid UTF-8 bytes
// are shown as \x followed by two upper-case hex digits.
std::string debug_form(std::string_view utf8);
inline std::string debug_form(const std::string& utf8) { return debug_form(std::string_view(utf8)); }
inline std::string debug_form(const char* utf8) { return debug_form(std::string_view(utf8)); }

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string debug_form(T value) {
  return std::to_string(value);
}

// Appends the escaped body of `utf8` (without the surrounding quotes).
void append_debug_escaped(std::string& out, std::string_view utf8);

// The same escapes for a text shown on a line of its own, unquoted: the quote and the
// backslash stay as they are, so the line keeps every byte it can show as it was.
void append_line_escaped(std::string& out, std::string_view bytes);

}  // namespace text
