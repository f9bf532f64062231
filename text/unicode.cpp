#include "text/unicode.hpp"

#include <algorithm>
#include <span>

#include "text/unicode_tables.hpp"
#include "text/utf8.hpp"

namespace text {

namespace {

using unicode_tables::CodePointRange;

bool in_table(std::span<const CodePointRange> table, char32_t cp) {
  // The first range whose last code point is not below `cp` is the only one that can
  // hold it.
  const auto it = std::lower_bound(table.begin(), table.end(), cp,
                                   [](const CodePointRange& r, char32_t c) { return r.last < c; });
  return it != table.end() && it->first <= cp;
}

// Start of the last code point of a non-empty `utf8`: back over at most three
// continuation bytes. An invalid ending is caught by decoding from there.
std::size_t last_sequence_start(std::string_view utf8) {
  std::size_t start = utf8.size() - 1;
  for (int steps = 0; steps < 3 && start > 0; ++steps) {
    if ((static_cast<unsigned char>(utf8[start]) & 0xC0) != 0x80) break;
    --start;
  }
  return start;
}

}  // namespace

bool is_grapheme_extend(char32_t cp) {
  return cp >= 0x300 && in_table(unicode_tables::GRAPHEME_EXTEND, cp);
}

bool is_printable(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return true;
  return !in_table(unicode_tables::NOT_PRINTABLE, cp);
}

bool is_white_space(char32_t cp) { return in_table(unicode_tables::WHITE_SPACE, cp); }

std::string_view trim_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    const DecodeStep step = decode_one(utf8);
    if (!step.valid || !is_white_space(step.code_point)) break;
    utf8.remove_prefix(step.length);
  }
  while (!utf8.empty()) {
    const std::size_t start = last_sequence_start(utf8);
    const DecodeStep step = decode_one(utf8.substr(start));
    if (!step.valid || start + step.length != utf8.size() || !is_white_space(step.code_point)) {
      break;
    }
    utf8.remove_suffix(step.length);
  }
  return utf8;
}

}  // namespace text
