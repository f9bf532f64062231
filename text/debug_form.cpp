/*
 * Escapes text for diagnostics in a single pass, with one routine serving both the quoted and the
 * unquoted form. Plain ASCII is appended in whole runs; any other byte first flushes the pending
 * run, then is escaped or, for a printable multi-byte character, copied.
 */
#include "text/debug_form.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace text {

namespace {

constexpr char HEX_LOWER[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

void append_unicode_escape(std::string& out, char32_t cp) {
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = HEX_LOWER[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

void append_ascii_escaped(std::string& out, unsigned char b) {
  switch (b) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\0': out += "\\0"; break;
    default: append_unicode_escape(out, b); break;
  }
}

// The escaped body, the quote and the backslash escaped too when `quoted`.
void append_escaped(std::string& out, std::string_view utf8, bool quoted) {
  // Bytes from run_start up to i are plain and not yet appended; each escape must move run_start
  // past itself, or its bytes would be output twice.
  std::size_t run_start = 0;
  std::size_t i = 0;
  // Printable ASCII (but for the quote and the backslash when quoted) is copied in runs, so
  // the common case touches no table.
  auto flush_run = [&] { out.append(utf8.data() + run_start, i - run_start); };
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x20 && b < 0x7F && (!quoted || (b != '"' && b != '\\'))) {
      ++i;
      continue;
    }
    flush_run();
    if (b < 0x80) {
      append_ascii_escaped(out, b);
      ++i;
    } else {
      const DecodeStep step = decode_one(utf8.substr(i));
      if (!step.valid) {
        // An undecodable sequence is shown byte by byte, so a byte 0xFF appears as \xFF and the
        // original bytes can still be read off.
        for (std::size_t k = 0; k < step.length; ++k) {
          const auto bad = static_cast<unsigned char>(utf8[i + k]);
          out += "\\x";
          out.push_back(HEX_UPPER[bad >> 4]);
          out.push_back(HEX_UPPER[bad & 0xF]);
        }
      } else if (is_grapheme_extend(step.code_point) || !is_printable(step.code_point)) {
        append_unicode_escape(out, step.code_point);
      } else {
        out.append(utf8.data() + i, step.length);
      }
      i += step.length;
    }
    run_start = i;
  }
  // Text ending in plain characters still has its last run pending here.
  flush_run();
}

}  // namespace

void append_debug_escaped(std::string& out, std::string_view utf8) { append_escaped(out, utf8, true); }

void append_line_escaped(std::string& out, std::string_view bytes) { append_escaped(out, bytes, false); }

std::string debug_form(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  append_debug_escaped(out, utf8);
  out.push_back('"');
  return out;
}

}  // namespace text
