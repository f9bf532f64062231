#pragma once
// The range tables behind unicode.hpp. Private to the text library: the definitions are
// generated into unicode_tables.cpp by tools/gen_unicode_tables.py.
#include <span>

namespace text::unicode_tables {

// An inclusive range of code points; each table is sorted and its ranges do not touch.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

extern const std::span<const CodePointRange> GRAPHEME_EXTEND;
extern const std::span<const CodePointRange> NOT_PRINTABLE;
extern const std::span<const CodePointRange> WHITE_SPACE;

}  // namespace text::unicode_tables
