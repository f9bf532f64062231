/*
 * Compares the exact output of the debug-text functions with literals. A table drives the quoted
 * form through one loop, while the two append functions start from a string holding a prefix,
 * which shows that they add to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "text/debug_form.hpp"

namespace {

using namespace std::string_view_literals;

struct Row {
  std::string_view name;
  // The sv suffix keeps an embedded NUL: "named escapes" is 9 bytes, and a plain literal would end
  // after 7.
  std::string_view input;
  std::string_view expected;
};

constexpr Row ROWS[] = {
    {.name = "empty", .input = ""sv, .expected = R"("")"sv},
    {.name = "plain", .input = "block"sv, .expected = R"("block")"sv},
    {.name = "quote and backslash", .input = "say \"hi\" \\o/"sv, .expected = R"("say \"hi\" \\o/")"sv},
    {.name = "single quote verbatim", .input = "it's"sv, .expected = R"("it's")"sv},
    {.name = "named escapes", .input = "a\tb\nc\rd\0e"sv, .expected = R"("a\tb\nc\rd\0e")"sv},
    {.name = "other C0 controls and DEL", .input = "\x01\x1b\x1f\x7f"sv, .expected = R"("\u{1}\u{1b}\u{1f}\u{7f}")"sv},
    {.name = "C1 control", .input = "\xC2\x85"sv, .expected = R"("\u{85}")"sv},
    {.name = "non-ASCII printable verbatim",
     .input = "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE2\x80\x94"sv,
     .expected = "\"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE2\x80\x94\""sv},
    {.name = "combining mark after a base", .input = "e\xCC\x81"sv, .expected = R"("e\u{301}")"sv},
    {.name = "no-break space", .input = "\xC2\xA0"sv, .expected = R"("\u{a0}")"sv},
    {.name = "soft hyphen", .input = "\xC2\xAD"sv, .expected = R"("\u{ad}")"sv},
    {.name = "line separator", .input = "\xE2\x80\xA8"sv, .expected = R"("\u{2028}")"sv},
    {.name = "unassigned", .input = "\xCD\xB8"sv, .expected = R"("\u{378}")"sv},
    {.name = "private use", .input = "\xEE\x80\x80"sv, .expected = R"("\u{e000}")"sv},
    {.name = "plane 14 tag", .input = "\xF3\xA0\x80\x81"sv, .expected = R"("\u{e0001}")"sv},
    {.name = "invalid byte", .input = "a\xFF" "b"sv, .expected = R"("a\xFFb")"sv},
    {.name = "truncated sequence", .input = "\xF0\x9F\x98" "!"sv, .expected = R"("\xF0\x9F\x98!")"sv},
};

TEST(DebugFormTest, QuotesAndEscapesText) {
  for (const auto& row : ROWS) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text::debug_form(row.input), row.expected);
  }
}

TEST(DebugFormTest, AppendEscapedAddsBodyWithoutQuotes) {
  std::string out = "x=";
  text::append_debug_escaped(out, "a\"b\n");
  EXPECT_EQ(out, R"(x=a\"b\n)");
}

TEST(DebugFormTest, LineEscapesKeepQuotesAndBackslashes) {
  std::string out = "| ";
  // Backslashes stay single here, where debug_form doubles them; the tab, ESC, combining mark and
  // invalid byte are still escaped.
  text::append_line_escaped(out, "say \"hi\" \\o/\tx\x1b[0m e\xCC\x81 \xFF");
  EXPECT_EQ(out, R"(| say "hi" \o/\tx\u{1b}[0m e\u{301} \xFF)");
}

TEST(DebugFormTest, IntegersInDecimal) {
  EXPECT_EQ(text::debug_form(-3), "-3");
  // The largest 32-bit unsigned value; passed through a signed 32-bit type it would print as -1.
  EXPECT_EQ(text::debug_form(std::uint32_t{4294967295U}), "4294967295");
}

}  // namespace
