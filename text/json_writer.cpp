/*
 * Turns a value tree into text in two forms, compact JSON and a diagnostic form. Both walk the
 * tree recursively, test its type case by case and append to one caller-supplied string, so nested
 * values need no temporary strings of their own. They share the number formatting but differ in
 * strings and in doubles that are not finite.
 */
#include "text/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "text/debug_form.hpp"

namespace text::json {

namespace {

// The shortest form that reads back as the same double; a whole value keeps ".0" so
// that it reads back as a double rather than an integer.
void append_double(std::string& out, double d) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  out += s;
  // Shortest output may be fixed or scientific. 3.0 gives "3" and becomes "3.0", while 1e+30
  // already reads back as a double because of its exponent. The finiteness test keeps "inf" and
  // "nan" from gaining the suffix.
  if (std::isfinite(d) && s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Int>
void append_integer(std::string& out, Int n) {
  // Room for the longest 64-bit results, twenty digits or a sign and nineteen, so the conversion
  // cannot run out of space and its error code is not checked.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_number(std::string& out, const Number& n) {
  if (const auto* u = std::get_if<std::uint64_t>(&n.value)) {
    append_integer(out, *u);
  } else if (const auto* i = std::get_if<std::int64_t>(&n.value)) {
    append_integer(out, *i);
  } else {
    append_double(out, std::get<double>(n.value));
  }
}

// Unlike the compact form, this shows an infinite double as it is, as in Number(inf).
void append_debug(std::string& out, const Value& value) {
  if (value.is_null()) {
    out += "Null";
  } else if (const bool* b = value.as_bool()) {
    out += *b ? "Bool(true)" : "Bool(false)";
  } else if (const Number* n = value.as_number()) {
    out += "Number(";
    append_number(out, *n);
    out += ')';
  } else if (const std::string* s = value.as_string()) {
    out += "String(";
    out += text::debug_form(*s);
    out += ')';
  } else if (const Array* a = value.as_array()) {
    out += "Array [";
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i != 0) out += ", ";
      append_debug(out, (*a)[i]);
    }
    out += ']';
  } else if (const Object* o = value.as_object()) {
    out += "Object {";
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (i != 0) out += ", ";
      out += text::debug_form((*o)[i].first);
      out += ": ";
      append_debug(out, (*o)[i].second);
    }
    out += '}';
  }
}

}  // namespace

std::string debug_form(const Value& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

void append_string(std::string& out, std::string_view s, Escape escape) {
  static constexpr char hex[] = "0123456789abcdef";
  const bool escape_del = escape == Escape::control_and_del;
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  // Start of the bytes not yet copied. Plain bytes are appended in one piece when an escape or the
  // end is reached: for a"b, the quote at index 1 flushes "a", moves the start to 2, and "b"
  // follows after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the unsigned cast, non-ASCII bytes would be negative where char is signed, and would
    // be escaped as control characters.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && !(b == 0x7F && escape_del)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
        break;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_compact(std::string& out, const Value& value) {
  if (value.is_null()) {
    out += "null";
  } else if (const bool* b = value.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const Number* n = value.as_number()) {
    // JSON has no form for infinities or NaN; the reader never produces them.
    const double* d = std::get_if<double>(&n->value);
    if (d != nullptr && !std::isfinite(*d)) {
      out += "null";
    } else {
      append_number(out, *n);
    }
  } else if (const std::string* s = value.as_string()) {
    append_string(out, *s);
  } else if (const Array* a = value.as_array()) {
    out += '[';
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i != 0) out += ',';
      append_compact(out, (*a)[i]);
    }
    out += ']';
  } else if (const Object* o = value.as_object()) {
    out += '{';
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (i != 0) out += ',';
      // Names are escaped with the default mode, like string values, so 0x7F is copied unchanged.
      append_string(out, (*o)[i].first);
      out += ':';
      append_compact(out, (*o)[i].second);
    }
    out += '}';
  }
}

std::string to_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace text::json
