/*
 * Drives the JSON reader with good and bad input and checks the value or the error that comes
 * back. Accepted input is mostly compared through its debug form, which shows the type of a value
 * and keeps 2 and 2.0 apart. Other tests cover member lookup, repeated keys, the reason and
 * position of an error, and the limit on nesting. Each test looks at ok() before it reads the
 * value or the error.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/json_reader.hpp"
#include "text/json_writer.hpp"

namespace {

using namespace std::string_view_literals;
namespace json = text::json;

// Parses `input`, failing the test with the reader's description when it is refused.
std::string parsed_debug_form(std::string_view input) {
  const json::ParseResult result = json::parse(input);
  if (!result.ok()) {
    ADD_FAILURE() << result.error().describe();
    // ADD_FAILURE records the failure but does not return, so something must be handed back. The
    // caller's comparison then fails too, as no row expects an empty text.
    return {};
  }
  return json::debug_form(*result);
}

struct ValueRow {
  std::string_view input;
  std::string_view expected;
};

// Integers stay exact within 64 bits: 18446744073709551615 is 2^64 - 1 and is kept, while one more
// becomes a double and prints with .0. -0 also becomes a double, because an integer has no
// negative zero. Range is judged on the whole number and not on the exponent alone: 0.01e310 is
// 1e308 and fits, while 1e-400 is too small and becomes 0.0.
constexpr ValueRow VALUE_ROWS[] = {
    {"null"sv, "Null"sv},
    {" \t\r\n true \n"sv, "Bool(true)"sv},
    {"false"sv, "Bool(false)"sv},
    {"0"sv, "Number(0)"sv},
    {"-3"sv, "Number(-3)"sv},
    {"1.5"sv, "Number(1.5)"sv},
    {"2.0"sv, "Number(2.0)"sv},
    {"-0"sv, "Number(-0.0)"sv},
    {"1E2"sv, "Number(100.0)"sv},
    {"25e-3"sv, "Number(0.025)"sv},
    {"1e300"sv, "Number(1e+300)"sv},
    {"1e-400"sv, "Number(0.0)"sv},
    {"123456789e-340"sv, "Number(0.0)"sv},
    {"-0.000001e-320"sv, "Number(-0.0)"sv},
    {"1e-99999999999999999999"sv, "Number(0.0)"sv},
    {"0e99999999999"sv, "Number(0.0)"sv},
    {"0.01e310"sv, "Number(1e+308)"sv},
    {"18446744073709551615"sv, "Number(18446744073709551615)"sv},
    {"18446744073709551616"sv, "Number(18446744073709551616.0)"sv},
    {"-9223372036854775808"sv, "Number(-9223372036854775808)"sv},
    {"-9223372036854775809"sv, "Number(-9223372036854775808.0)"sv},
    {R"("a\"b\\c\/d\b\f\n\r\t")"sv, R"(String("a\"b\\c/d\u{8}\u{c}\n\r\t"))"sv},
    {R"("\u00e9\u20AC\ud83d\ude00\u0000")"sv, "String(\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\0\")"sv},
    {"\"\xE6\x97\xA5\x7F\""sv, "String(\"\xE6\x97\xA5\\u{7f}\")"sv},
    {"[]"sv, "Array []"sv},
    {"{}"sv, "Object {}"sv},
    {"[1,[2,[]],{}]"sv, "Array [Number(1), Array [Number(2), Array []], Object {}]"sv},
    {R"({"b" : [true, null], "a":"x"})"sv, R"(Object {"b": Array [Bool(true), Null], "a": String("x")})"sv},
    {R"({"a":1,"b":2,"a":3})"sv, R"(Object {"a": Number(3), "b": Number(2)})"sv},
};

TEST(JsonReaderTest, ReadsValues) {
  for (const auto& row : VALUE_ROWS) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(parsed_debug_form(row.input), row.expected);
  }
}

TEST(JsonReaderTest, RepeatedKeysInLargeObjectKeepFirstPositionAndLastValue) {
  std::string input = "{";
  // Writes k0 to k19 twice with the values 0 to 39, so k7 gets 7 and then 27. Each member ends in
  // a comma, which lets the closing k0 follow as its third value.
  for (int i = 0; i < 40; ++i) input += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  input += "\"k0\":\"last\"}";
  const json::ParseResult result = json::parse(input);
  ASSERT_TRUE(result.ok()) << result.error().describe();
  const json::Object& members = *result->as_object();
  ASSERT_EQ(members.size(), 20U);
  EXPECT_EQ(members[0].first, "k0");
  EXPECT_EQ(members[0].second, json::Value("last"));
  EXPECT_EQ(members[7].first, "k7");
  EXPECT_EQ(members[7].second, json::Value(std::uint64_t{27}));
  EXPECT_EQ(members[19].first, "k19");
}

TEST(JsonReaderTest, FindLooksUpObjectMembers) {
  const json::ParseResult result = json::parse(R"({"decision":"block","n":null})");
  ASSERT_TRUE(result.ok());
  const json::Value& doc = *result;
  ASSERT_NE(doc.find("decision"), nullptr);
  EXPECT_EQ(*doc.find("decision"), json::Value("block"));
  // A member that holds null is found and gives a pointer to a null value, while an absent member
  // gives nullptr, so callers can tell the two apart.
  ASSERT_NE(doc.find("n"), nullptr);
  EXPECT_TRUE(doc.find("n")->is_null());
  EXPECT_EQ(doc.find("reason"), nullptr);
  // A value that is not an object has no members to find, even when its own text equals the name.
  EXPECT_EQ(json::Value("decision").find("decision"), nullptr);
}

// The pointer is non-null only for a string value: a number, a list, an absent name and a document
// that is not an object all give nullptr. An empty string still gives a pointer, so empty and
// absent differ. For the repeated id2 the last value decides, here a string after a number.
TEST(JsonReaderTest, StringMemberIsTheTextOfAStringMemberOnly) {
  const json::ParseResult result = json::parse(R"({"id":"abc","empty":"","n":1,"list":["x"],"id2":1,"id2":"last"})");
  ASSERT_TRUE(result.ok()) << result.error().describe();
  const json::Value& doc = *result;
  ASSERT_NE(json::string_member(doc, "id"), nullptr);
  EXPECT_EQ(*json::string_member(doc, "id"), "abc");
  ASSERT_NE(json::string_member(doc, "empty"), nullptr);
  EXPECT_EQ(*json::string_member(doc, "empty"), "");
  ASSERT_NE(json::string_member(doc, "id2"), nullptr);
  EXPECT_EQ(*json::string_member(doc, "id2"), "last");
  EXPECT_EQ(json::string_member(doc, "n"), nullptr);
  EXPECT_EQ(json::string_member(doc, "list"), nullptr);
  EXPECT_EQ(json::string_member(doc, "missing"), nullptr);
  EXPECT_EQ(json::string_member(json::Value("id"), "id"), nullptr);
  EXPECT_EQ(json::string_member(json::Value(json::Array{json::Value("id")}), "id"), nullptr);
}

struct ErrorRow {
  std::string_view input;
  std::string_view reason;
  std::size_t line;
  std::size_t column;
};

// The column counts the bytes read on the current line, the one where reading stopped
// included; at end of input it is the length of the last line.
constexpr ErrorRow ERROR_ROWS[] = {
    {""sv, "EOF while parsing a value"sv, 1, 0},
    {"  \n"sv, "EOF while parsing a value"sv, 2, 0},
    {"["sv, "EOF while parsing a list"sv, 1, 1},
    {"[1"sv, "EOF while parsing a list"sv, 1, 2},
    {"[1,"sv, "EOF while parsing a value"sv, 1, 3},
    {"{"sv, "EOF while parsing an object"sv, 1, 1},
    {R"({"a")"sv, "EOF while parsing an object"sv, 1, 4},
    {R"({"a":)"sv, "EOF while parsing a value"sv, 1, 5},
    {R"({"a":1)"sv, "EOF while parsing an object"sv, 1, 6},
    {R"({"a":1,)"sv, "EOF while parsing a value"sv, 1, 7},
    {R"("abc)"sv, "EOF while parsing a string"sv, 1, 4},
    {R"("\u12)"sv, "EOF while parsing a string"sv, 1, 5},
    {"tru"sv, "EOF while parsing a value"sv, 1, 3},
    {"x"sv, "expected value"sv, 1, 1},
    {"[1,,2]"sv, "expected value"sv, 1, 4},
    {"trux"sv, "expected ident"sv, 1, 4},
    {"[nul]"sv, "expected ident"sv, 1, 5},
    {"[1,]"sv, "trailing comma"sv, 1, 4},
    {R"({"a":1,})"sv, "trailing comma"sv, 1, 8},
    {"[\n  1,\n  ]"sv, "trailing comma"sv, 3, 3},
    {"[1 2]"sv, "expected `,` or `]`"sv, 1, 4},
    {"[\r\n1 x"sv, "expected `,` or `]`"sv, 2, 3},
    {R"({"a":1 "b":2})"sv, "expected `,` or `}`"sv, 1, 8},
    {R"({"a" 1})"sv, "expected `:`"sv, 1, 6},
    {"{1:2}"sv, "key must be a string"sv, 1, 2},
    {R"({"a":1,2:3})"sv, "key must be a string"sv, 1, 8},
    {"01"sv, "invalid number"sv, 1, 2},
    {"-"sv, "invalid number"sv, 1, 1},
    {"-x"sv, "invalid number"sv, 1, 2},
    {"1."sv, "invalid number"sv, 1, 2},
    {"[1.]"sv, "invalid number"sv, 1, 4},
    {"1e"sv, "invalid number"sv, 1, 2},
    {"[1e+]"sv, "invalid number"sv, 1, 5},
    {"+1"sv, "expected value"sv, 1, 1},
    {"1e400"sv, "number out of range"sv, 1, 5},
    {"[-1.5e999]"sv, "number out of range"sv, 1, 9},
    {"0.1e310"sv, "number out of range"sv, 1, 7},
    {"1e99999999999999999999"sv, "number out of range"sv, 1, 22},
    {R"("\x")"sv, "invalid escape"sv, 1, 3},
    {R"("\u12G4")"sv, "invalid escape"sv, 1, 6},
    {R"("\uD800")"sv, "unexpected end of hex escape"sv, 1, 8},
    {R"("\uD800\n")"sv, "unexpected end of hex escape"sv, 1, 9},
    {R"("\uD800\u0041")"sv, "lone leading surrogate in hex escape"sv, 1, 13},
    {R"("\uDC00")"sv, "invalid unicode code point"sv, 1, 7},
    {"\"\xFF\""sv, "invalid unicode code point"sv, 1, 2},
    {"\"a\x01\""sv, R"(control character (\u0000-\u001F) found while parsing a string)"sv, 1, 3},
    {"\"a\nb\""sv, R"(control character (\u0000-\u001F) found while parsing a string)"sv, 2, 0},
    {"{} x"sv, "trailing characters"sv, 1, 4},
    {"[1]\n\n  ]"sv, "trailing characters"sv, 3, 3},
    {"{\"a\":1}{\"b\":2}"sv, "trailing characters"sv, 1, 8},
};

TEST(JsonReaderTest, ReportsReasonLineAndColumn) {
  for (const auto& row : ERROR_ROWS) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
    const json::ParseResult result = json::parse(row.input);
    // An input that is accepted ends the whole test here, since there is then no error to compare.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().reason, row.reason);
    EXPECT_EQ(result.error().line, row.line);
    EXPECT_EQ(result.error().column, row.column);
  }
}

TEST(JsonReaderTest, DescribeNamesReasonLineAndColumn) {
  const json::ParseResult result = json::parse("{\n  \"decision\": block\n}");
  ASSERT_FALSE(result.ok());
  // The second line has two spaces, ten bytes of quoted key, a colon and a space, which makes 14,
  // so the b of block is byte 15.
  EXPECT_EQ(result.error().describe(), "expected value at line 2 column 15");
}

TEST(JsonReaderTest, NestingLimitIs128) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(128)).ok());

  const json::ParseResult too_deep = json::parse(nested(129));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().reason, "recursion limit exceeded");
  // The bracket that goes too deep is itself counted, hence 129 and not 128.
  EXPECT_EQ(too_deep.error().column, 129U);

  std::string objects;
  // Objects count towards the limit as arrays do. None of these is closed, so the expected reason
  // also shows that the depth is checked before the end of input is reached.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  const json::ParseResult deep_objects = json::parse(objects);
  ASSERT_FALSE(deep_objects.ok());
  EXPECT_EQ(deep_objects.error().reason, "recursion limit exceeded");
}

TEST(JsonReaderTest, HugeNestingIsRefusedWithoutExhaustingTheStack) {
  // A reader that made one nested call per bracket without a limit would go 100000 calls deep
  // here.
  const json::ParseResult result = json::parse(std::string(100000, '['));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().reason, "recursion limit exceeded");
}

}  // namespace
