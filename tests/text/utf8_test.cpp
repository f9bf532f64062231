#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cuttings.hpp"
#include "text/utf8.hpp"

namespace {

using namespace std::string_view_literals;
using test_support::cuttings;
using test_support::every_byte;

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

// Inputs for the streaming decoder beyond those of LOSSY_ROWS: sequences of every width
// for the cuts to split at each byte, subparts decided early or only at the end, and
// sequences left unfinished.
constexpr std::string_view STREAM_INPUTS[] = {
    "\xE2\x82\xAC"sv,
    "a\xF0\x9F\x98\x80" "b\xC3\xA9"sv,
    // The edges of the narrowed second-byte ranges, all valid.
    "\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv,
    // Unfinished at the end, alone, after ASCII and for the narrowed leads.
    "\xE2\x82"sv,
    "ab\xF0"sv,
    "\xE0\xA0" "a\xF4\x8F\xBF"sv,
    // Unfinished in the middle, then ASCII or a valid sequence.
    "\xE2\x82" "A"sv,
    "\xF0\x9F\xE2\x82\xAC"sv,
    // Overlong and surrogate second bytes, leads never used, continuations with no lead,
    // one continuation too many.
    "\xE0\x80\xED\xA0\x80\xF4\x90"sv,
    "\xC0\xC1\xBF\xF5\xFF\xFE"sv,
    "\x80\x80\xBF"sv,
    "\xF0\x9F\x98\x80\x80"sv,
    // Runs long enough for the eight-byte ASCII scan around sequences.
    "0123456789abcdefghij\xE2\x82\xAC" "0123456789abcdefghij\xFF" "0123456789\xF0\x9F\x98"sv,
};

// Feeds `pieces` to `decoder` and finishes. Each feed must leave a prefix of `whole` that
// ends at a character boundary, and finish can add at most the one U+FFFD left.
std::string decode_pieces(text::LossyDecoder& decoder, const std::vector<std::string_view>& pieces,
                          std::string_view whole) {
  std::string out;
  for (const std::string_view piece : pieces) {
    decoder.feed(piece, out);
    EXPECT_TRUE(whole.starts_with(out)) << testing::PrintToString(std::string(piece));
    EXPECT_TRUE(text::is_valid_utf8(out));
  }
  const std::size_t before_finish = out.size();
  decoder.finish(out);
  EXPECT_LE(out.size() - before_finish, 3U);
  return out;
}

TEST(Utf8Test, LossyDecoderMatchesDecodeLossyHoweverTheBytesAreCut) {
  std::vector<std::string_view> inputs;
  for (const auto& row : LOSSY_ROWS) inputs.push_back(row.input);
  for (const std::string_view input : STREAM_INPUTS) inputs.push_back(input);

  // One decoder for every stream: finish must leave nothing behind for the next.
  text::LossyDecoder decoder;
  for (const std::string_view input : inputs) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    const std::string whole = text::decode_lossy(input);
    for (const auto& pieces : cuttings(input, every_byte(input))) {
      ASSERT_EQ(decode_pieces(decoder, pieces, whole), whole) << pieces.size() << " pieces, first "
                                                              << pieces[0].size() << " bytes";
    }
  }

  std::string out;
  decoder.finish(out);
  EXPECT_EQ(out, "") << "a stream with no pieces";
}

// An unfinished end replaced by U+FFFD (as a failure message shows each value it quotes)
// decodes as before and lets later bytes decode on their own.
TEST(Utf8Test, UnfinishedEndClosedLetsLaterBytesDecodeOnTheirOwn) {
  struct Row {
    std::string_view bytes;
    std::string_view closed;
  };
  constexpr Row rows[] = {
      {.bytes = ""sv, .closed = ""sv},
      {.bytes = "abc"sv, .closed = "abc"sv},
      {.bytes = "a\xE2\x82"sv, .closed = "a\xEF\xBF\xBD"sv},
      {.bytes = "a\xE2"sv, .closed = "a\xEF\xBF\xBD"sv},
      {.bytes = "\xC3"sv, .closed = "\xEF\xBF\xBD"sv},
      {.bytes = "x\xF0\x9F\x98"sv, .closed = "x\xEF\xBF\xBD"sv},
      {.bytes = "\xF0\x9F"sv, .closed = "\xEF\xBF\xBD"sv},
      {.bytes = "\xE0\xA0"sv, .closed = "\xEF\xBF\xBD"sv},
      {.bytes = "\xF4\x8F\xBF"sv, .closed = "\xEF\xBF\xBD"sv},
      {.bytes = "\xE2\x82\xE2\x82"sv, .closed = "\xE2\x82\xEF\xBF\xBD"sv},
      {.bytes = "\xF0\x9F\x98\x80\xE2"sv, .closed = "\xF0\x9F\x98\x80\xEF\xBF\xBD"sv},
      // Complete sequences and subparts that already end where they are.
      {.bytes = "\xE2\x82\xAC"sv, .closed = "\xE2\x82\xAC"sv},
      {.bytes = "\xF0\x9F\x98\x80"sv, .closed = "\xF0\x9F\x98\x80"sv},
      {.bytes = "\xE0\x80"sv, .closed = "\xE0\x80"sv},
      {.bytes = "\xED\xA0"sv, .closed = "\xED\xA0"sv},
      {.bytes = "\xF4\x90"sv, .closed = "\xF4\x90"sv},
      {.bytes = "\xC0"sv, .closed = "\xC0"sv},
      {.bytes = "\xFF"sv, .closed = "\xFF"sv},
      {.bytes = "\x80\x80\x80"sv, .closed = "\x80\x80\x80"sv},
      {.bytes = "\xF0\x9F\x98\x80\x80"sv, .closed = "\xF0\x9F\x98\x80\x80"sv},
      {.bytes = "\xE2\x82\x41"sv, .closed = "\xE2\x82\x41"sv},
  };
  // What might follow: bytes that would complete or extend an unfinished end, and others.
  constexpr std::string_view laters[] = {""sv,         "a"sv,          "\x80"sv, "\xAC"sv, "\x82\xAC"sv,
                                         "\x9F\x98\x80"sv, "\xBF\xBF\xBF"sv, "\xE2\x82\xAC"sv, "\xC3"sv};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.bytes)));
    const std::size_t cut = text::unfinished_end_size(row.bytes);
    std::string bytes(row.bytes.substr(0, row.bytes.size() - cut));
    if (cut != 0) bytes += "\xEF\xBF\xBD";
    EXPECT_EQ(bytes, row.closed);
    EXPECT_EQ(text::decode_lossy(bytes), text::decode_lossy(row.bytes));
    for (const std::string_view later : laters) {
      SCOPED_TRACE(testing::PrintToString(std::string(later)));
      EXPECT_EQ(text::decode_lossy(bytes + std::string(later)),
                text::decode_lossy(bytes) + text::decode_lossy(later));
    }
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
