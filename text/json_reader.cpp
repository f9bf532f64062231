#include "text/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>

#include "text/render.hpp"
#include "text/utf8.hpp"

namespace text::json {

namespace {

// Containers nested deeper than this are refused, so hostile input can exhaust neither
// memory nor the call stack of this reader and of the writers, all recursive.
constexpr std::size_t MAX_DEPTH = 128;

constexpr std::string_view EOF_IN_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_IN_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_IN_STRING = "EOF while parsing a string";
constexpr std::string_view EOF_IN_VALUE = "EOF while parsing a value";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_COMMA_OR_BRACKET = "expected `,` or `]`";
constexpr std::string_view EXPECTED_COMMA_OR_BRACE = "expected `,` or `}`";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
constexpr std::string_view LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
constexpr std::string_view UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 64-bit integer a number without fraction and exponent names, when there is one.
// Negative zero has no integer form (it stays a double), and integers beyond 64 bits are
// read as doubles.
std::optional<Number> exact_integer(std::string_view number) {
  const bool negative = number.front() == '-';
  std::uint64_t magnitude = 0;
  const auto res = std::from_chars(number.data() + (negative ? 1 : 0), number.data() + number.size(), magnitude);
  if (res.ec != std::errc()) return std::nullopt;
  if (!negative) return Number{magnitude};
  if (magnitude == 0 || magnitude > std::uint64_t{1} << 63) return std::nullopt;
  return Number{static_cast<std::int64_t>(0 - magnitude)};
}

// For a well-formed number that from_chars found out of range: whether its magnitude is
// too large (rather than too small) for a double. The decimal exponent of its first
// significant digit then lies far from zero either way, so its sign decides.
bool magnitude_overflows(std::string_view number) {
  if (number.front() == '-') number.remove_prefix(1);
  std::int64_t exponent = 0;
  if (const std::size_t e = number.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative) digits.remove_prefix(1);
    for (const char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
    number = number.substr(0, e);
  }
  const std::size_t first = number.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;  // zero
  // A digit before the point at `point - 1` has exponent 0; after it, one less per place.
  const auto point = static_cast<std::int64_t>(std::min(number.find('.'), number.size()));
  const auto at = static_cast<std::int64_t>(first);
  return (at < point ? point - 1 - at : point - at) + exponent > 0;
}

// Keeps the first position of each repeated key and gives it the last value, as a later
// member overrides an earlier one.
void merge_repeated_keys(Object& members) {
  // The positions sorted by key, equal keys in document order: each run of one key begins
  // with the member that keeps its place and ends with the one whose value it takes. The sort
  // costs O(n log n) comparisons whatever the keys.
  std::vector<std::size_t> by_key(members.size());
  std::iota(by_key.begin(), by_key.end(), std::size_t{0});
  std::ranges::stable_sort(by_key, {},
                           [&](std::size_t i) -> const std::string& { return members[i].first; });
  std::vector<bool> repeat(members.size(), false);
  for (std::size_t k = 1, run = 0; k < by_key.size(); ++k) {
    if (members[by_key[k]].first != members[by_key[run]].first) {
      run = k;
      continue;
    }
    members[by_key[run]].second = std::move(members[by_key[k]].second);
    repeat[by_key[k]] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (repeat[i]) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

// A recursive descent over the grammar of RFC 8259, one function per rule. Each returns
// false once it has recorded an error, and the error ends the whole reading. `depth` counts
// the containers around the value being read; MAX_DEPTH bounds the recursion.
class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  // JSON-text = ws value ws
  ParseResult read_document() {
    Value value;
    if (!read_value(value, 0)) return error_;
    skip_white_space();
    if (!at_end()) {
      fail_at_next(TRAILING_CHARACTERS);
      return error_;
    }
    return value;
  }

 private:
  // ws value: false / null / true / object / array / number / string
  bool read_value(Value& out, std::size_t depth) {
    skip_white_space();
    if (at_end()) return fail(EOF_IN_VALUE, pos_);
    switch (in_[pos_]) {
      case '[': return read_array(out, depth + 1);
      case '{': return read_object(out, depth + 1);
      case '"': return read_string(out);
      case 't': return read_literal("true", true, out);
      case 'f': return read_literal("false", false, out);
      case 'n': return read_literal("null", nullptr, out);
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return read_number(out);
      default:
        return fail_at_next(EXPECTED_VALUE);
    }
  }

  // array = "[" [ value *( "," value ) ] "]", white space around each token
  bool read_array(Value& out, std::size_t depth) {
    if (!open_container(depth, EOF_IN_LIST)) return false;
    Array elements;
    bool more = !close_if(']');
    while (more) {
      if (!read_value(elements.emplace_back(), depth)) return false;
      if (!read_separator(']', EOF_IN_LIST, EXPECTED_COMMA_OR_BRACKET, more)) return false;
    }
    out = Value(std::move(elements));
    return true;
  }

  // object = "{" [ member *( "," member ) ] "}";  member = string ":" value
  bool read_object(Value& out, std::size_t depth) {
    if (!open_container(depth, EOF_IN_OBJECT)) return false;
    Object members;
    bool more = !close_if('}');
    while (more) {
      auto& [key, value] = members.emplace_back();
      if (!read_key(key) || !read_value(value, depth)) return false;
      if (!read_separator('}', EOF_IN_OBJECT, EXPECTED_COMMA_OR_BRACE, more)) return false;
    }
    merge_repeated_keys(members);
    out = Value(std::move(members));
    return true;
  }

  // At the "[" or "{" of a container `depth` deep (1 for the outermost): past it and the
  // white space after it, at a byte that exists.
  bool open_container(std::size_t depth, std::string_view eof_reason) {
    if (depth > MAX_DEPTH) return fail_at_next(RECURSION_LIMIT);
    ++pos_;
    skip_white_space();
    if (at_end()) return fail(eof_reason, pos_);
    return true;
  }

  bool close_if(char closing) {
    if (in_[pos_] != closing) return false;
    ++pos_;
    return true;
  }

  // After an element: the container's end (`more` false), or a comma and then something
  // other than the end (`more` true), at a byte that exists.
  bool read_separator(char closing, std::string_view eof_reason, std::string_view expected, bool& more) {
    skip_white_space();
    if (at_end()) return fail(eof_reason, pos_);
    more = !close_if(closing);
    if (!more) return true;
    if (in_[pos_] != ',') return fail_at_next(expected);
    ++pos_;
    skip_white_space();
    if (at_end()) return fail(EOF_IN_VALUE, pos_);
    if (in_[pos_] == closing) return fail_at_next(TRAILING_COMMA);
    return true;
  }

  // At a byte that exists and is not white space: a string, white space and the colon.
  bool read_key(std::string& key) {
    if (in_[pos_] != '"') return fail_at_next(KEY_MUST_BE_STRING);
    ++pos_;
    if (!read_string_body(key)) return false;
    skip_white_space();
    if (at_end()) return fail(EOF_IN_OBJECT, pos_);
    if (in_[pos_] != ':') return fail_at_next(EXPECTED_COLON);
    ++pos_;
    return true;
  }

  // At the first letter of `word`, which the caller has matched.
  bool read_literal(std::string_view word, Value value, Value& out) {
    ++pos_;
    for (const char expected : word.substr(1)) {
      if (at_end()) return fail(EOF_IN_VALUE, pos_);
      if (in_[pos_] != expected) return fail_at_next(EXPECTED_IDENT);
      ++pos_;
    }
    out = std::move(value);
    return true;
  }

  // number = [ "-" ] int [ "." 1*DIGIT ] [ ( "e" / "E" ) [ "-" / "+" ] 1*DIGIT ]
  bool read_number(Value& out) {
    const std::size_t start = pos_;
    skip_if('-');
    if (!read_integer_part()) return false;
    const bool fraction = skip_if('.');
    if (fraction && !read_digits()) return false;
    const bool exponent = skip_if('e') || skip_if('E');
    if (exponent) {
      if (!skip_if('+')) skip_if('-');
      if (!read_digits()) return false;
    }
    const std::string_view number = in_.substr(start, pos_ - start);
    if (!fraction && !exponent) {
      if (const std::optional<Number> integer = exact_integer(number)) {
        out = *integer;
        return true;
      }
    }
    return read_double(number, out);
  }

  // int = "0" / digit1-9 *DIGIT
  bool read_integer_part() {
    if (!skip_if('0')) return read_digits();
    if (!at_end() && is_digit(in_[pos_])) return fail_at_next(INVALID_NUMBER);
    return true;
  }

  // 1*DIGIT
  bool read_digits() {
    if (at_end()) return fail(INVALID_NUMBER, pos_);
    if (!is_digit(in_[pos_])) return fail_at_next(INVALID_NUMBER);
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
    return true;
  }

  // The well-formed `number` as a finite double. One too small for a double reads as a
  // zero of its sign; one too large is refused.
  bool read_double(std::string_view number, Value& out) {
    double d = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), d);
    if (res.ec == std::errc::result_out_of_range && !magnitude_overflows(number)) {
      d = number.front() == '-' ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || !std::isfinite(d)) {
      return fail(NUMBER_OUT_OF_RANGE, pos_);
    }
    out = Number{d};
    return true;
  }

  // At the opening quote.
  bool read_string(Value& out) {
    ++pos_;
    std::string s;
    if (!read_string_body(s)) return false;
    out = std::move(s);
    return true;
  }

  // After the opening quote, up to and including the closing one. Plain bytes are copied
  // in runs; only escapes, control characters and non-ASCII bytes stop the scan.
  bool read_string_body(std::string& out) {
    while (true) {
      const std::size_t run = pos_;
      while (!at_end()) {
        const auto b = static_cast<unsigned char>(in_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++pos_;
      }
      out.append(in_.data() + run, pos_ - run);
      if (at_end()) return fail(EOF_IN_STRING, pos_);
      const auto b = static_cast<unsigned char>(in_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return fail_at_next(CONTROL_CHARACTER);
      if (b >= 0x80) {
        const DecodeStep step = decode_one(in_.substr(pos_));
        if (!step.valid) return fail_at_next(INVALID_CODE_POINT);
        out.append(in_.data() + pos_, step.length);
        pos_ += step.length;
        continue;
      }
      ++pos_;  // the backslash
      if (!read_escape(out)) return false;
    }
  }

  // After a backslash inside a string.
  bool read_escape(std::string& out) {
    if (at_end()) return fail(EOF_IN_STRING, pos_);
    switch (in_[pos_++]) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return read_unicode_escape(out);
      default: return fail(INVALID_ESCAPE, pos_);
    }
  }

  // After "\u": one code unit, or a surrogate pair written as two escapes.
  bool read_unicode_escape(std::string& out) {
    char32_t lead = 0;
    if (!read_hex4(lead)) return false;
    if (lead >= 0xDC00 && lead <= 0xDFFF) return fail(INVALID_CODE_POINT, pos_);
    if (lead < 0xD800 || lead > 0xDBFF) {
      append_utf8(out, lead);
      return true;
    }
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail(EOF_IN_STRING, pos_);
      if (in_[pos_] != expected) return fail_at_next(UNEXPECTED_END_OF_HEX_ESCAPE);
      ++pos_;
    }
    char32_t trail = 0;
    if (!read_hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail(LONE_LEADING_SURROGATE, pos_);
    append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
    return true;
  }

  bool read_hex4(char32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (at_end()) return fail(EOF_IN_STRING, pos_);
      const int digit = hex_value(in_[pos_]);
      if (digit < 0) return fail_at_next(INVALID_ESCAPE);
      unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    return true;
  }

  void skip_white_space() {
    while (!at_end()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool skip_if(char c) {
    if (at_end() || in_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool at_end() const { return pos_ >= in_.size(); }

  // Records the error with reading stopped after `consumed` bytes; the position is
  // counted only now, so successful reads pay nothing for it.
  bool fail(std::string_view reason, std::size_t consumed) {
    error_.reason = reason;
    error_.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
      if (in_[i] == '\n') {
        ++error_.line;
        line_start = i + 1;
      }
    }
    error_.column = consumed - line_start;
    return false;
  }

  // The offending byte is the one at the current position: reading stops after it.
  bool fail_at_next(std::string_view reason) { return fail(reason, std::min(pos_ + 1, in_.size())); }

  std::string_view in_;
  std::size_t pos_ = 0;
  JsonError error_;  // set by the read that returned false
};

}  // namespace

std::string JsonError::describe() const { return render("{} at line {} column {}", reason, line, column); }

ParseResult parse(std::string_view input) { return Reader(input).read_document(); }

}  // namespace text::json
