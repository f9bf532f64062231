#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "text/debug_form.hpp"

namespace {

using namespace std::string_view_literals;

struct Row {
  std::string_view name;
  std::string_view input;
  std::string_view expected;
};

constexpr Row ROWS[] = {
    {"empty", ""sv, R"("")"sv},
    {"plain", "block"sv, R"("block")"sv},
    {"quote and backslash", "say \"hi\" \\o/"sv, R"("say \"hi\" \\o/")"sv},
    {"single quote verbatim", "it's"sv, R"("it's")"sv},
    {"named escapes", "a\tb\nc\rd\0e"sv, R"("a\tb\nc\rd\0e")"sv},
    {"other C0 controls and DEL", "\x01\x1b\x1f\x7f"sv, R"("\u{1}\u{1b}\u{1f}\u{7f}")"sv},
    {"C1 control", "\xC2\x85"sv, R"("\u{85}")"sv},
    {"non-ASCII printable verbatim", "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE2\x80\x94"sv,
     "\"\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE2\x80\x94\""sv},
    {"combining mark after a base", "e\xCC\x81"sv, R"("e\u{301}")"sv},
    {"no-break space", "\xC2\xA0"sv, R"("\u{a0}")"sv},
    {"soft hyphen", "\xC2\xAD"sv, R"("\u{ad}")"sv},
    {"line separator", "\xE2\x80\xA8"sv, R"("\u{2028}")"sv},
    {"unassigned", "\xCD\xB8"sv, R"("\u{378}")"sv},
    {"private use", "\xEE\x80\x80"sv, R"("\u{e000}")"sv},
    {"plane 14 tag", "\xF3\xA0\x80\x81"sv, R"("\u{e0001}")"sv},
    {"invalid byte", "a\xFF" "b"sv, R"("a\xFFb")"sv},
    {"truncated sequence", "\xF0\x9F\x98" "!"sv, R"("\xF0\x9F\x98!")"sv},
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

TEST(DebugFormTest, IntegersInDecimal) {
  EXPECT_EQ(text::debug_form(-3), "-3");
  EXPECT_EQ(text::debug_form(std::uint32_t{4294967295U}), "4294967295");
}

}  // namespace
