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
    {"empty", ""sv, ""sv},
    {"valid mixed widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv},
    {"truncated four-byte sequence", "\xF0\x9F\x98"sv, "\xEF\xBF\xBD"sv},
    {"truncated then ASCII", "a\xE2\x82" "b"sv, "a\xEF\xBF\xBD" "b"sv},
    {"overlong NUL", "\xC0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"overlong three-byte", "\xE0\x80\xAF"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"surrogate", "\xED\xA0\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"lone continuation", "\x80"sv, "\xEF\xBF\xBD"sv},
    {"byte never used", "\xFF"sv, "\xEF\xBF\xBD"sv},
    {"truncated before a valid sequence", "\xE2\x82\xE2\x82\xAC"sv, "\xEF\xBF\xBD\xE2\x82\xAC"sv},
    {"invalid byte inside a long ASCII run", "0123456789abcdef\xFE" "0123456789"sv,
     "0123456789abcdef\xEF\xBF\xBD" "0123456789"sv},
    {"NUL is valid", "a\0b"sv, "a\0b"sv},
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
      {"A"sv, U'A', 1, true},
      {"\xC2\x80"sv, 0x80, 2, true},
      {"\xDF\xBF"sv, 0x7FF, 2, true},
      {"\xE0\xA0\x80"sv, 0x800, 3, true},
      {"\xEF\xBF\xBF"sv, 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80"sv, 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF" "x"sv, 0x10FFFF, 4, true},
      {"\xC2" "A"sv, 0xFFFD, 1, false},
      {"\xE0\x9F\x80"sv, 0xFFFD, 1, false},
      {"\xF0\x9F\x98" "A"sv, 0xFFFD, 3, false},
      {"\xF5\x80\x80\x80"sv, 0xFFFD, 1, false},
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
  constexpr char32_t points[] = {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  constexpr std::size_t lengths[] = {1, 1, 2, 2, 3, 3, 3, 3, 3, 4, 4};
  for (std::size_t i = 0; i < std::size(points); ++i) {
    SCOPED_TRACE(static_cast<unsigned>(points[i]));
    std::string out;
    text::append_utf8(out, points[i]);
    ASSERT_EQ(out.size(), lengths[i]);
    const text::DecodeStep step = text::decode_one(out);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, points[i]);
    EXPECT_EQ(step.length, lengths[i]);
  }
}

}  // namespace
