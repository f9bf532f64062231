/*
 * Reads JSON text into a Value tree and writes such trees back as compact JSON or as a diagnostic
 * form. Reading is iterative: open containers wait on an explicit stack while one cursor moves
 * forward, and each finished value is handed to the container on top. The first error stops the
 * read, and its line and column are worked out only then. The writers recurse over the tree and
 * append to the caller's string, sharing the number formatting so that both forms show numbers
 * alike, except for non-finite ones.
 */
#include "text/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

#include "text/debug_form.hpp"
#include "text/render.hpp"
#include "text/utf8.hpp"

namespace text::json {

namespace {

// Containers deeper than this are refused, so hostile input cannot exhaust memory or the
// stack of the recursive writers.
constexpr std::size_t MAX_DEPTH = 128;

// These messages are views of string literals, which live as long as the program, so an error can
// refer to them without owning a copy.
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

// Returns -1 for anything but a hex digit, since 0 is a proper digit value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a well-formed number that from_chars found out of range: whether its magnitude is
// too large (rather than too small) for a double. Only the decimal exponent of the first
// significant digit matters, and it lies far from zero either way.
bool magnitude_overflows(std::string_view number) {
  if (!number.empty() && number[0] == '-') number.remove_prefix(1);
  const std::size_t int_end = std::min(number.find_first_of(".eE"), number.size());
  std::int64_t e10;
  if (number[0] != '0') {
    // Well-formed numbers have no leading zeros, so the first digit is the significant one. For
    // "250e307" the integer part has three digits, giving 2, and the exponent below raises it to
    // 309.
    e10 = static_cast<std::int64_t>(int_end) - 1;
  } else {
    // 0.000ddd: the exponent of the first non-zero fraction digit.
    std::size_t i = int_end;
    if (i < number.size() && number[i] == '.') ++i;
    const std::size_t first = i;
    while (i < number.size() && number[i] == '0') ++i;
    // For "0.00012" three zeros are skipped, giving -4, the exponent of the digit 1.
    e10 = -static_cast<std::int64_t>(i - first) - 1;
  }
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    std::int64_t exp = 0;
    // Capping at a billion keeps the sum from overflowing however many exponent digits there are,
    // and is still far beyond the range of a double.
    for (; i < number.size(); ++i) exp = std::min<std::int64_t>(exp * 10 + (number[i] - '0'), 1'000'000'000);
    e10 += negative ? -exp : exp;
  }
  // Out-of-range magnitudes lie above about 1.8e308 or below about 4.9e-324, so the sign of the
  // exponent is enough to tell them apart.
  return e10 > 0;
}

// Keeps the first position of each repeated key and gives it the last value, as a
// later member overrides an earlier one.
void merge_repeated_keys(Object& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  // Small objects are first checked pair by pair, at most 120 comparisons for 16 members, which
  // avoids allocating when no key repeats. Larger ones go straight to sorting, so the cost does
  // not grow with the square of the size.
  if (n <= 16) {
    bool repeated = false;
    for (std::size_t i = 1; i < n && !repeated; ++i) {
      for (std::size_t j = 0; j < i && !repeated; ++j) repeated = members[i].first == members[j].first;
    }
    if (!repeated) return;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indices are sorted rather than members, so the original order survives. Stability matters:
  // among equal keys the indices stay ascending, which makes the first of a group the earliest
  // member and the last one the latest.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
  std::vector<bool> drop(n, false);
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && members[order[b]].first == members[order[a]].first) ++b;
    if (b - a > 1) {
      // For {"a":1,"b":2,"a":3} the sorted order is 0, 2, 1. Member 0 takes the value 3, member 2
      // is marked for dropping, and the result is {"a":3,"b":2}.
      members[order[a]].second = std::move(members[order[b - 1]].second);
      for (std::size_t k = a + 1; k < b; ++k) drop[order[k]] = true;
    }
    a = b;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    // Survivors slide down over the dropped slots; the test avoids moving a member onto itself.
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

// A container being read. The reader keeps these on a heap-allocated stack of its own,
// so the depth of the input never reaches the call stack.
struct Frame {
  bool is_object = false;
  Array array;
  Object object;
  std::string key;  // of the member whose value is being read
};

// Reads one document in a single pass. The reading methods advance the shared cursor and return
// false once an error is recorded, and callers must pass that false on without reading further. A
// reader serves one run, since neither the cursor nor the error is reset.
class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  ParseResult run() {
    Value value;
    // On failure the value may be half-built or unrelated to the result, so only the error is
    // returned.
    if (!read_document(value)) return ParseResult{std::nullopt, error_};
    return ParseResult{std::move(value), std::nullopt};
  }

 private:
  // The outer loop starts a value: a scalar is read at once, while a non-empty container is pushed
  // and the loop goes round for its first element. The inner loop stores finished values. For
  // "[[1]]", the 1 goes into the inner array, which closes and becomes the value stored in the
  // outer one.
  bool read_document(Value& value) {
    std::vector<Frame> stack;
    while (true) {
      skip_white_space();
      if (at_end()) return fail(EOF_IN_VALUE, pos_);
      const char c = in_[pos_];
      if (c == '[' || c == '{') {
        // Tested before the push, so 128 open containers are accepted and the 129th is refused.
        if (stack.size() == MAX_DEPTH) return fail_at_next(RECURSION_LIMIT);
        ++pos_;
        stack.emplace_back().is_object = c == '{';
        skip_white_space();
        if (at_end()) return fail(c == '{' ? EOF_IN_OBJECT : EOF_IN_LIST, pos_);
        // An empty container has to be caught here, because going round the loop would demand a
        // value and reject the closing bracket. The closed container then takes the same path as a
        // scalar.
        if (in_[pos_] == (c == '{' ? '}' : ']')) {
          ++pos_;
          value = close(stack);
        } else {
          // A member's key is read before its value and waits in the frame while that value,
          // perhaps a deep container, is read.
          if (c == '{' && !read_key(stack.back().key)) return false;
          continue;
        }
      } else if (!read_scalar(value)) {
        return false;
      }

      // Hand the value to the enclosing containers, closing each that ends here, until
      // one expects another element.
      while (true) {
        if (stack.empty()) {
          skip_white_space();
          if (!at_end()) return fail_at_next(TRAILING_CHARACTERS);
          return true;
        }
        // This reference is good only until the frame is popped by close, so each round fetches it
        // again.
        Frame& top = stack.back();
        if (top.is_object) {
          // The moved-from key has no dependable content; read_key clears it before the next
          // member.
          top.object.emplace_back(std::move(top.key), std::move(value));
        } else {
          top.array.push_back(std::move(value));
        }
        skip_white_space();
        if (at_end()) return fail(top.is_object ? EOF_IN_OBJECT : EOF_IN_LIST, pos_);
        const char closing = top.is_object ? '}' : ']';
        if (in_[pos_] == closing) {
          ++pos_;
          // The finished container is now itself a value, to be stored in its parent or, with an
          // empty stack, returned as the document.
          value = close(stack);
          continue;
        }
        if (in_[pos_] != ',') {
          return fail_at_next(top.is_object ? EXPECTED_COMMA_OR_BRACE : EXPECTED_COMMA_OR_BRACKET);
        }
        ++pos_;
        skip_white_space();
        if (at_end()) return fail(EOF_IN_VALUE, pos_);
        // Checked before the next element is read, so "[1,]" reports the comma rather than a
        // missing value.
        if (in_[pos_] == closing) return fail_at_next(TRAILING_COMMA);
        if (top.is_object && !read_key(top.key)) return false;
        // Leaves the inner loop only, so that the outer one reads the next element.
        break;
      }
    }
  }

  // The contents must be moved out before the pop, which destroys the frame holding them.
  static Value close(std::vector<Frame>& stack) {
    Frame& top = stack.back();
    Value value;
    if (top.is_object) {
      // Repeated keys are merged once the object is complete, so adding a member needs no search.
      merge_repeated_keys(top.object);
      value = Value(std::move(top.object));
    } else {
      value = Value(std::move(top.array));
    }
    stack.pop_back();
    return value;
  }

  // At a byte that is neither white space nor the object's end: a key and its colon.
  bool read_key(std::string& key) {
    if (in_[pos_] != '"') return fail_at_next(KEY_MUST_BE_STRING);
    ++pos_;
    key.clear();
    if (!read_string_body(key)) return false;
    skip_white_space();
    if (at_end()) return fail(EOF_IN_OBJECT, pos_);
    if (in_[pos_] != ':') return fail_at_next(EXPECTED_COLON);
    ++pos_;
    return true;
  }

  bool read_scalar(Value& value) {
    switch (in_[pos_]) {
      case '"': {
        ++pos_;
        std::string s;
        if (!read_string_body(s)) return false;
        value = Value(std::move(s));
        return true;
      }
      case 't':
        // The value is set before the word is checked; if the check fails, the caller gives up and
        // the value is not used.
        value = Value(true);
        return read_word("true");
      case 'f':
        value = Value(false);
        return read_word("false");
      case 'n':
        value = Value(nullptr);
        return read_word("null");
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return read_number(value);
      default:
        return fail_at_next(EXPECTED_VALUE);
    }
  }

  // The caller has already matched the first letter, so comparison starts at the second. Text
  // after the word is left to the caller: "nullx" passes here and is refused as trailing
  // characters at the top level.
  bool read_word(std::string_view word) {
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (at_end()) return fail(EOF_IN_VALUE, pos_);
      if (in_[pos_] != word[i]) return fail_at_next(EXPECTED_IDENT);
    }
    return true;
  }

  // A run of at least one digit; false (with the error) when there is none.
  bool read_digits() {
    if (at_end()) return fail(INVALID_NUMBER, pos_);
    if (!is_digit(in_[pos_])) return fail_at_next(INVALID_NUMBER);
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
    return true;
  }

  // The grammar is checked by hand first, because from_chars would also take forms that JSON
  // forbids, such as "01" or "1.". Conversion then sees just the bytes accepted here.
  bool read_number(Value& value) {
    const std::size_t start = pos_;
    const bool negative = in_[pos_] == '-';
    if (negative) ++pos_;
    if (!at_end() && in_[pos_] == '0') {
      ++pos_;
      // A leading zero must stand alone before the fraction or exponent.
      if (!at_end() && is_digit(in_[pos_])) return fail_at_next(INVALID_NUMBER);
    } else if (!read_digits()) {
      return false;
    }
    bool integral = true;
    if (!at_end() && in_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!read_digits()) return false;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!read_digits()) return false;
    }
    const std::string_view text = in_.substr(start, pos_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();

    if (integral) {
      std::uint64_t magnitude = 0;
      // The minus sign is skipped because from_chars does not accept one for an unsigned type.
      const auto res = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
      if (res.ec == std::errc()) {
        if (!negative) {
          // Non-negative integers are held unsigned and negative ones signed, so the whole range
          // of both 64-bit types stays exact.
          value = Value(Number{magnitude});
          return true;
        }
        // -0 has no integer form of its own; it stays a negative zero.
        if (magnitude == 0) {
          value = Value(Number{-0.0});
          return true;
        }
        // The limit is 2^63, the magnitude of the lowest signed value. Subtracting from zero wraps
        // in unsigned arithmetic, where it is well defined: 5 becomes 2^64 - 5, which converts to
        // -5.
        if (magnitude <= std::uint64_t{1} << 63) {
          value = Value(Number{static_cast<std::int64_t>(0 - magnitude)});
          return true;
        }
      }
      // Integers beyond 64 bits are read as doubles.
    }
    double d = 0;
    const auto res = std::from_chars(first, last, d);
    if (res.ec == std::errc::result_out_of_range) {
      if (magnitude_overflows(text)) return fail(NUMBER_OUT_OF_RANGE, pos_);
      // A number too small for a double becomes zero and keeps its sign, so "-1e-400" reads as
      // -0.0 rather than failing.
      d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || !std::isfinite(d)) {
      return fail(NUMBER_OUT_OF_RANGE, pos_);
    }
    value = Value(Number{d});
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
      // Both ways out of the scan lead here, so the end must be ruled out before the stopping byte
      // is read.
      if (at_end()) return fail(EOF_IN_STRING, pos_);
      const auto b = static_cast<unsigned char>(in_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return fail_at_next(CONTROL_CHARACTER);
      if (b >= 0x80) {
        const DecodeStep step = decode_one(in_.substr(pos_));
        // Malformed UTF-8 is refused rather than replaced, so strings that were read hold valid
        // UTF-8.
        if (!step.valid) return fail_at_next(INVALID_CODE_POINT);
        out.append(in_.data() + pos_, step.length);
        pos_ += step.length;
        continue;
      }
      ++pos_;  // the backslash
      if (at_end()) return fail(EOF_IN_STRING, pos_);
      // The cursor moves past the escape letter at once. An unknown letter is therefore reported
      // with the plain position, as fail_at_next would count one byte too many.
      const char e = in_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!read_unicode_escape(out)) return false;
          break;
        default:
          return fail(INVALID_ESCAPE, pos_);
      }
    }
  }

  bool read_hex4(char32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (at_end()) return fail(EOF_IN_STRING, pos_);
      const int digit = hex_value(in_[pos_]);
      if (digit < 0) return fail_at_next(INVALID_ESCAPE);
      // Each digit shifts the earlier ones up by four bits, so "00e9" gives 0xE9.
      unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    return true;
  }

  // After "\u": one code unit, or a surrogate pair written as two escapes.
  bool read_unicode_escape(std::string& out) {
    char32_t lead = 0;
    if (!read_hex4(lead)) return false;
    // A trailing surrogate cannot come first, and on its own it is not a character.
    if (lead >= 0xDC00 && lead <= 0xDFFF) return fail(INVALID_CODE_POINT, pos_);
    if (lead < 0xD800 || lead > 0xDBFF) {
      append_utf8(out, lead);
      return true;
    }
    // A leading surrogate is only half a character, so the second escape must follow with nothing
    // in between.
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail(EOF_IN_STRING, pos_);
      if (in_[pos_] != expected) return fail_at_next(UNEXPECTED_END_OF_HEX_ESCAPE);
      ++pos_;
    }
    char32_t trail = 0;
    if (!read_hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail(LONE_LEADING_SURROGATE, pos_);
    // Each half carries ten bits. For D83D and DE00 these are 0x3D and 0x200, giving 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
    return true;
  }

  void skip_white_space() {
    while (!at_end()) {
      const char c = in_[pos_];
      // JSON allows just these four; the locale-dependent isspace would also accept vertical tab
      // and form feed.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= in_.size(); }

  // Records the error with reading stopped after `consumed` bytes; the position is
  // counted only now, so successful reads pay nothing for it.
  bool fail(std::string_view reason, std::size_t consumed) {
    ParseError e;
    e.reason = reason;
    e.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
      if (in_[i] == '\n') {
        ++e.line;
        line_start = i + 1;
      }
    }
    e.column = consumed - line_start;
    error_ = e;
    return false;
  }

  // The offending byte is the one at the current position: reading stops after it.
  bool fail_at_next(std::string_view reason) {
    return fail(reason, std::min(pos_ + 1, in_.size()));
  }

  // A view of the caller's text, which must stay alive while reading; strings in the result are
  // copies.
  std::string_view in_;
  std::size_t pos_ = 0;
  std::optional<ParseError> error_;
};

// The shortest form that reads back as the same double; a whole value keeps ".0" so
// that it reads back as a double rather than an integer.
void append_double(std::string& out, double d) {
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no check.
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  out += s;
  // An exponent already marks a double, so "1e+30" is left alone while "5" becomes "5.0".
  // Infinities and NaN get no suffix.
  if (std::isfinite(d) && s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Int>
void append_integer(std::string& out, Int n) {
  // The longest 64-bit integers take 20 characters, sign included.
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

// Recurses once per nesting level. The reader's depth limit bounds this for parsed values, but not
// for a tree built in code.
void append_debug(std::string& out, const Value& value) {
  if (value.is_null()) {
    out += "Null";
  } else if (const bool* b = value.as_bool()) {
    // The pointer says whether the value is a bool and its target says which, so false is not
    // mistaken for another type.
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

// Gives null both for a value that is not an object and for a missing key. The search is linear
// and returns the first match; the pointer refers into the object, so it must not be used after
// the members change.
const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (members == nullptr) return nullptr;
  for (const auto& [name, member] : *members) {
    if (name == key) return &member;
  }
  return nullptr;
}

std::string ParseError::describe() const {
  return render("{} at line {} column {}", reason, line, column);
}

ParseResult parse(std::string_view input) { return Reader(input).run(); }

std::string debug_form(const Value& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Bytes from 0x80 up are copied without checking, so the output is valid UTF-8 only if the input
// is. The reservation covers the text and its quotes; escapes may still make the string grow.
void append_string(std::string& out, std::string_view s, Escape escape) {
  static constexpr char hex[] = "0123456789abcdef";
  const bool escape_del = escape == Escape::control_and_del;
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && !(b == 0x7F && escape_del)) continue;
    out.append(s.data() + run, i - run);
    // The next run starts after this byte, which the switch writes in escaped form.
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
  // Copies what follows the last escape, or the whole text if there was none.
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
      // Keeps the output valid JSON, at a price: the value reads back as null, not as a number.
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
    // Members are written in stored order and repeated keys are not merged here, so an object
    // built in code is written just as it stands.
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (i != 0) out += ',';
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
