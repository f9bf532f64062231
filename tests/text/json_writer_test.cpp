/*
 * Checks the JSON text the writer produces, first for single strings under both escape modes, then
 * for whole values in compact form. The last test joins writer and reader: it parses a document,
 * writes it, and parses the result again to show that no value changes on the way.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "text/json_reader.hpp"
#include "text/json_writer.hpp"

namespace {

using namespace std::string_view_literals;
namespace json = text::json;

struct EscapeRow {
  std::string_view name;
  std::string_view input;
  // Decides only whether DEL is escaped in these rows; quotes, backslashes and C0 controls are
  // escaped in both modes where they occur.
  json::Escape escape;
  std::string_view expected;
};

constexpr EscapeRow ESCAPE_ROWS[] = {
    {"plain", "test-vrin"sv, json::Escape::control, R"("test-vrin")"sv},
    {"quote and backslash", R"(a"b\c)"sv, json::Escape::control, R"("a\"b\\c")"sv},
    {"short escapes", "\b\t\n\f\r"sv, json::Escape::control, R"("\b\t\n\f\r")"sv},
    {"other controls in lower-case hex", "\0\x01\x0b\x1b\x1f"sv, json::Escape::control,
     R"("\u0000\u0001\u000b\u001b\u001f")"sv},
    {"DEL copied", "\x7f"sv, json::Escape::control, "\"\x7f\""sv},
    {"DEL escaped on request", "a\x7f" "b"sv, json::Escape::control_and_del, R"("a\u007fb")"sv},
    {"nothing else escaped", "</x> & '/' \xC3\xA9\xE2\x80\xA8"sv, json::Escape::control_and_del,
     "\"</x> & '/' \xC3\xA9\xE2\x80\xA8\""sv},
};

TEST(JsonWriterTest, AppendStringEscapes) {
  for (const auto& row : ESCAPE_ROWS) {
    SCOPED_TRACE(row.name);
    std::string out = ">";
    json::append_string(out, row.input, row.escape);
    EXPECT_EQ(out, ">" + std::string(row.expected));
  }
}

TEST(JsonWriterTest, CompactFormKeepsMemberOrder) {
  // The members are not in alphabetical order, so a writer that sorted them would fail. The double
  // 3.0 must keep its .0, while the integers have none.
  const json::Value record(json::Object{
      {"vrin_id", json::Value("test-vrin")},
      {"pid", json::Value(std::uint64_t{4242})},
      {"delta", json::Value(json::Number{std::int64_t{-7}})},
      {"ratio", json::Value(json::Number{0.25})},
      {"whole", json::Value(json::Number{3.0})},
      {"flags", json::Value(json::Array{json::Value(true), json::Value(false), json::Value()})},
      {"project_history", json::Value(json::Array{})},
      {"nested", json::Value(json::Object{{"a\"b", json::Value("line\n")}})},
  });
  EXPECT_EQ(json::to_compact(record),
            R"({"vrin_id":"test-vrin","pid":4242,"delta":-7,"ratio":0.25,"whole":3.0,)"
            R"("flags":[true,false,null],"project_history":[],"nested":{"a\"b":"line\n"}})");
}

TEST(JsonWriterTest, CompactFormReadsBackAsTheSameValue) {
  constexpr std::string_view doc =
      R"([1.5, -0.0, 1e300, 5e-324, 0.1, 123.0, -7, 18446744073709551615, "\u0001"])";
  const json::ParseResult first = json::parse(doc);
  ASSERT_TRUE(first.ok()) << first.error().describe();
  const std::string compact = json::to_compact(*first);
  // Spelling may change, as 1e300 becomes 1e+300, but the kind of number may not: 123.0 written as
  // 123 would read back as an integer. 5e-324 is the smallest positive double.
  EXPECT_EQ(compact, R"([1.5,-0.0,1e+300,5e-324,0.1,123.0,-7,18446744073709551615,"\u0001"])");
  const json::ParseResult second = json::parse(compact);
  ASSERT_TRUE(second.ok()) << second.error().describe();
  EXPECT_EQ(*second, *first);
}

}  // namespace
