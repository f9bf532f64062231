#include <gtest/gtest.h>

#include <string_view>

#include "text/unicode.hpp"

namespace {

using namespace std::string_view_literals;

struct PropertyRow {
  char32_t cp;
  bool grapheme_extend;
  bool printable;
  bool white_space;
};

// Table edges, categories counted as not printable, ranges given by their ends in the
// character database, and unassigned code points.
constexpr PropertyRow PROPERTY_ROWS[] = {
    {U'A', false, true, false},
    {U' ', false, true, true},
    {U'~', false, true, false},
    {0x09, false, false, true},
    {0x0D, false, false, true},
    {0x00, false, false, false},
    {0x7F, false, false, false},
    {0x85, false, false, true},      // NEL, a C1 control
    {0xA0, false, false, true},      // no-break space (Zs)
    {0xAD, false, false, false},     // soft hyphen (Cf)
    {0xE9, false, true, false},
    {0x300, true, true, false},      // combining grave accent
    {0x36F, true, true, false},
    {0x370, false, true, false},
    {0x378, false, false, false},    // unassigned
    {0x200B, false, false, false},   // zero width space (Cf)
    {0x200C, true, false, false},    // zero width non-joiner: Cf and Grapheme_Extend
    {0x2028, false, false, true},    // line separator (Zl)
    {0x2029, false, false, true},    // paragraph separator (Zp)
    {0x3000, false, false, true},    // ideographic space
    {0x4E00, false, true, false},    // first of a range listed by its ends
    {0x9FFF, false, true, false},    // last of it
    {0xD800, false, false, false},   // surrogate
    {0xE000, false, false, false},   // private use
    {0xFE0F, true, true, false},     // variation selector
    {0xFFFD, false, true, false},
    {0xFFFE, false, false, false},   // noncharacter
    {0x1F600, false, true, false},
    {0xE0001, false, false, false},  // language tag (Cf)
    {0xE0100, true, true, false},
    {0x10FFFD, false, false, false},
    {0x10FFFF, false, false, false},
};

TEST(UnicodeTest, PropertiesOfRepresentativeCodePoints) {
  for (const auto& row : PROPERTY_ROWS) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(row.cp));
    EXPECT_EQ(text::is_grapheme_extend(row.cp), row.grapheme_extend);
    EXPECT_EQ(text::is_printable(row.cp), row.printable);
    EXPECT_EQ(text::is_white_space(row.cp), row.white_space);
  }
}

TEST(UnicodeTest, TrimWhiteSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Row {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
  };
  constexpr Row rows[] = {
      {"empty", ""sv, ""sv},
      {"only white space", " \t\r\n\v\f"sv, ""sv},
      {"inner white space kept", "\n  a b\r\n\n"sv, "a b"sv},
      {"non-ASCII white space", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA9\xC2\x85"sv, "x"sv},
      {"not white space: zero width space", "\xE2\x80\x8Bx"sv, "\xE2\x80\x8Bx"sv},
      {"invalid lead stops trimming", " \xFF x "sv, "\xFF x"sv},
      {"truncated sequence at the end stops trimming", " a \xC2"sv, "a \xC2"sv},
      {"lone continuation at the end stops trimming", " a \xA0"sv, "a \xA0"sv},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string_view trimmed = text::trim_white_space(row.input);
    EXPECT_EQ(trimmed, row.expected);
    if (!trimmed.empty()) {
      EXPECT_GE(trimmed.data(), row.input.data()) << "the result must point into the input";
    }
  }
}

}  // namespace
