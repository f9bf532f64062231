#include <gtest/gtest.h>

#include <string_view>

#include "text/utf8.hpp"

namespace {

using namespace std::string_view_literals;

struct LossyRow {
  std::string_view name;
  std::string_view input;
  std::string_view expected;
};

// Each maximal invalid subpart becomes exactly one U+FFFD ("\xEF\xBF\xBD").
constexpr LossyRow LOSSY_ROWS[] = {
    {.name = "empty", .input = ""sv, .expected = ""sv},
    {.name = "valid mixed widths",
     .input = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv,
     .expected = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv},
    {.name = "truncated four-byte sequence", .input = "\xF0\x9F\x98"sv, .expected = "\xEF\xBF\xBD"sv},
    {.name = "truncated then ASCII", .input = "a\xE2\x82" "b"sv, .expected = "a\xEF\xBF\xBD" "b"sv},
    {.name = "overlong NUL", .input = "\xC0\x80"sv, .expected = "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {.name = "overlong three-byte", .input = "\xE0\x80\xAF"sv, .expected = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {.name = "surrogate", .input = "\xED\xA0\x80"sv, .expected = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {.name = "above U+10FFFF",
     .input = "\xF4\x90\x80\x80"sv,
     .expected = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {.name = "lone continuation", .input = "\x80"sv, .expected = "\xEF\xBF\xBD"sv},
    {.name = "byte never used", .input = "\xFF"sv, .expected = "\xEF\xBF\xBD"sv},
    {.name = "truncated before a valid sequence",
     .input = "\xE2\x82\xE2\x82\xAC"sv,
     .expected = "\xEF\xBF\xBD\xE2\x82\xAC"sv},
    {.name = "invalid byte inside a long ASCII run",
     .input = "0123456789abcdef\xFE" "0123456789"sv,
     .expected = "0123456789abcdef\xEF\xBF\xBD" "0123456789"sv},
    {.name = "NUL is valid", .input = "a\0b"sv, .expected = "a\0b"sv},
};

TEST(Utf8Test, DecodeLossyReplacesEachMaximalSubpart) {
  for (const auto& row : LOSSY_ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::decode_lossy(row.input), row.expected);
    EXPECT_EQ(text::is_valid_utf8(row.input), row.input == row.expected);
  }
}

TEST(Utf8Test, DecodeOneReportsCodePointAndLength) {
  struct Row {
    std::string_view input;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  constexpr Row rows[] = {
      {.input = "A"sv, .code_point = U'A', .length = 1, .valid = true},
      {.input = "\xC2\x80"sv, .code_point = 0x80, .length = 2, .valid = true},
      {.input = "\xDF\xBF"sv, .code_point = 0x7FF, .length = 2, .valid = true},
      {.input = "\xE0\xA0\x80"sv, .code_point = 0x800, .length = 3, .valid = true},
      {.input = "\xEF\xBF\xBF"sv, .code_point = 0xFFFF, .length = 3, .valid = true},
      {.input = "\xF0\x90\x80\x80"sv, .code_point = 0x10000, .length = 4, .valid = true},
      {.input = "\xF4\x8F\xBF\xBF" "x"sv, .code_point = 0x10FFFF, .length = 4, .valid = true},
      {.input = "\xC2" "A"sv, .code_point = 0xFFFD, .length = 1, .valid = false},
      {.input = "\xE0\x9F\x80"sv, .code_point = 0xFFFD, .length = 1, .valid = false},
      {.input = "\xF0\x9F\x98" "A"sv, .code_point = 0xFFFD, .length = 3, .valid = false},
      {.input = "\xF5\x80\x80\x80"sv, .code_point = 0xFFFD, .length = 1, .valid = false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
    const text::DecodeStep step = text::decode_one(row.input);
    EXPECT_EQ(step.code_point, row.code_point);
    EXPECT_EQ(step.length, row.length);
    EXPECT_EQ(step.valid, row.valid);
  }
}

TEST(Utf8Test, AppendUtf8RoundTripsAtEncodingBoundaries) {
  struct Row {
    char32_t code_point;
    std::size_t length;
  };
  constexpr Row rows[] = {
      {.code_point = 0x0, .length = 1},     {.code_point = 0x7F, .length = 1},    {.code_point = 0x80, .length = 2},
      {.code_point = 0x7FF, .length = 2},   {.code_point = 0x800, .length = 3},   {.code_point = 0xD7FF, .length = 3},
      {.code_point = 0xE000, .length = 3},  {.code_point = 0xFFFD, .length = 3},  {.code_point = 0xFFFF, .length = 3},
      {.code_point = 0x10000, .length = 4}, {.code_point = 0x10FFFF, .length = 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.code_point));
    std::string out;
    text::append_utf8(out, row.code_point);
    ASSERT_EQ(out.size(), row.length);
    const text::DecodeStep step = text::decode_one(out);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, row.code_point);
    EXPECT_EQ(step.length, row.length);
  }
}

}  // namespace
