/*
 * Checks three properties of code points, and the trimming that removes white space at both ends
 * of a UTF-8 string. The properties are compared row by row with a table, and each has its own
 * lookup function. The trimming test adds what single code points cannot show: white space of
 * several bytes, and invalid bytes at either end, which must stop the trimming and stay in the
 * result.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "text/unicode.hpp"

namespace {

using namespace std::string_view_literals;

struct PropertyRow {
  char32_t cp;
  // Independent of printable: U+0300 has both properties, while U+200C extends a grapheme but is
  // not printable.
  bool grapheme_extend;
  // The ordinary space counts as printable, but U+00A0 and U+3000 do not, although all three are
  // white space.
  bool printable;
  // Does not follow from printable either: a tab is white space and not printable, and the zero
  // width space U+200B is neither.
  bool white_space;
};

// Table edges, categories counted as not printable, ranges given by their ends in the
// character database, and unassigned code points.
constexpr PropertyRow PROPERTY_ROWS[] = {
    {.cp = U'A', .grapheme_extend = false, .printable = true, .white_space = false},
    {.cp = U' ', .grapheme_extend = false, .printable = true, .white_space = true},
    {.cp = U'~', .grapheme_extend = false, .printable = true, .white_space = false},
    {.cp = 0x09, .grapheme_extend = false, .printable = false, .white_space = true},
    {.cp = 0x0D, .grapheme_extend = false, .printable = false, .white_space = true},
    {.cp = 0x00, .grapheme_extend = false, .printable = false, .white_space = false},
    {.cp = 0x7F, .grapheme_extend = false, .printable = false, .white_space = false},
    {.cp = 0x85, .grapheme_extend = false, .printable = false, .white_space = true},  // NEL, a C1 control
    {.cp = 0xA0, .grapheme_extend = false, .printable = false, .white_space = true},  // no-break space (Zs)
    {.cp = 0xAD, .grapheme_extend = false, .printable = false, .white_space = false},  // soft hyphen (Cf)
    {.cp = 0xE9, .grapheme_extend = false, .printable = true, .white_space = false},
    {.cp = 0x300, .grapheme_extend = true, .printable = true, .white_space = false},  // combining grave accent
    {.cp = 0x36F, .grapheme_extend = true, .printable = true, .white_space = false},
    {.cp = 0x370, .grapheme_extend = false, .printable = true, .white_space = false},
    {.cp = 0x378, .grapheme_extend = false, .printable = false, .white_space = false},  // unassigned
    {.cp = 0x200B, .grapheme_extend = false, .printable = false, .white_space = false},  // zero width space (Cf)
    // zero width non-joiner: Cf and Grapheme_Extend
    {.cp = 0x200C, .grapheme_extend = true, .printable = false, .white_space = false},
    {.cp = 0x2028, .grapheme_extend = false, .printable = false, .white_space = true},  // line separator (Zl)
    {.cp = 0x2029, .grapheme_extend = false, .printable = false, .white_space = true},  // paragraph separator (Zp)
    {.cp = 0x3000, .grapheme_extend = false, .printable = false, .white_space = true},  // ideographic space
    // first of a range listed by its ends
    {.cp = 0x4E00, .grapheme_extend = false, .printable = true, .white_space = false},
    {.cp = 0x9FFF, .grapheme_extend = false, .printable = true, .white_space = false},  // last of it
    {.cp = 0xD800, .grapheme_extend = false, .printable = false, .white_space = false},  // surrogate
    {.cp = 0xE000, .grapheme_extend = false, .printable = false, .white_space = false},  // private use
    {.cp = 0xFE0F, .grapheme_extend = true, .printable = true, .white_space = false},  // variation selector
    {.cp = 0xFFFD, .grapheme_extend = false, .printable = true, .white_space = false},
    {.cp = 0xFFFE, .grapheme_extend = false, .printable = false, .white_space = false},  // noncharacter
    {.cp = 0x1F600, .grapheme_extend = false, .printable = true, .white_space = false},
    {.cp = 0xE0001, .grapheme_extend = false, .printable = false, .white_space = false},  // language tag (Cf)
    {.cp = 0xE0100, .grapheme_extend = true, .printable = true, .white_space = false},
    {.cp = 0x10FFFD, .grapheme_extend = false, .printable = false, .white_space = false},
    {.cp = 0x10FFFF, .grapheme_extend = false, .printable = false, .white_space = false},
};

TEST(UnicodeTest, PropertiesOfRepresentativeCodePoints) {
  for (const auto& row : PROPERTY_ROWS) {
    // The cast makes the stream print a number, in hex as code points are usually written; C++20
    // does not let a char32_t go to a narrow stream directly.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(row.cp));
    // These checks do not stop the test, so one run reports every property and every row that is
    // wrong.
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
  // In the non-ASCII row U+00A0 and U+3000 go from the front, U+0085 and then U+2029 from the
  // back, and x is left. The lone \xA0 at the end has the same number as the no-break space but is
  // only a continuation byte, so a test of single bytes would wrongly remove it. In the row with
  // \xFF the space before it and the space after x go, and the inner one stays.
  constexpr Row rows[] = {
      {.name = "empty", .input = ""sv, .expected = ""sv},
      {.name = "only white space", .input = " \t\r\n\v\f"sv, .expected = ""sv},
      {.name = "inner white space kept", .input = "\n  a b\r\n\n"sv, .expected = "a b"sv},
      {.name = "non-ASCII white space", .input = "\xC2\xA0\xE3\x80\x80x\xE2\x80\xA9\xC2\x85"sv, .expected = "x"sv},
      {.name = "not white space: zero width space", .input = "\xE2\x80\x8Bx"sv, .expected = "\xE2\x80\x8Bx"sv},
      {.name = "invalid lead stops trimming", .input = " \xFF x "sv, .expected = "\xFF x"sv},
      {.name = "truncated sequence at the end stops trimming", .input = " a \xC2"sv, .expected = "a \xC2"sv},
      {.name = "lone continuation at the end stops trimming", .input = " a \xA0"sv, .expected = "a \xA0"sv},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string_view trimmed = text::trim_white_space(row.input);
    EXPECT_EQ(trimmed, row.expected);
    // An input of white space alone leaves nothing, and where an empty view points is left open.
    // Any other result must be a view of the caller's bytes, so it is valid only as long as the
    // input is.
    if (!trimmed.empty()) {
      EXPECT_GE(trimmed.data(), row.input.data()) << "the result must point into the input";
    }
  }
}

}  // namespace
