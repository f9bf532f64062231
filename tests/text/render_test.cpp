/*
 * Checks how a template with {} holes is filled from a list of values. One test compares finished
 * strings, including the cases where holes and values differ in number. The other looks at the
 * separate pieces handed to a callback, to show that a long text is passed on as a view.
 */
#include "text/render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(RenderTest, HolesTakeThePlainFormsOfTheValuesInOrder) {
  struct Row {
    const char* name;
    // Rendered while the table is built, because the rows pass different numbers and types of
    // arguments.
    std::string actual;
    std::string_view expected;
  };
  const std::string owned = "y";
  const Row rows[] = {
      {.name = "texts of every kind", .actual = text::render("a {} b {} c {}", "x", owned, std::string_view("z")),
       .expected = "a x b y c z"},
      {.name = "more holes than values", .actual = text::render("{} and {}", "one"), .expected = "one and {}"},
      {.name = "more values than holes", .actual = text::render("only {}", "a", "b"), .expected = "only a"},
      {.name = "no hole", .actual = text::render("plain", 1), .expected = "plain"},
      {.name = "empty value", .actual = text::render("stderr={}", ""), .expected = "stderr="},
      {.name = "adjacent holes", .actual = text::render("{}{}", "a", "b"), .expected = "ab"},
      {.name = "braces in a value are no hole", .actual = text::render("{} {}", "{}", "z"), .expected = "{} z"},
      {.name = "integers in decimal",
       .actual = text::render("{} {} {} {} {}", 0, -1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::uint64_t>::max(), static_cast<unsigned short>(65535)),
       .expected = "0 -1 -9223372036854775808 18446744073709551615 65535"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected);
  }
}

// A failure message that quotes megabytes must not copy them: the pieces of a text value are
// the value itself.
TEST(RenderTest, PiecesViewTextValuesWhereTheyLie) {
  const std::string big(1 << 20, 'o');
  const std::array<text::Plain, 2> values{text::Plain(big), text::Plain(-42)};
  std::vector<std::string_view> pieces;
  // The views are kept and read after the call returns, so big and values must live until the last
  // check.
  text::for_each_rendered_piece("got: {} ({})", values, [&](std::string_view piece) { pieces.push_back(piece); });
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[0], "got: ");
  // Equal content would not prove the point, as a copy has it too; only the same address shows
  // that the 1048576 bytes stayed in place.
  EXPECT_EQ(pieces[1].data(), big.data());
  EXPECT_EQ(pieces[1].size(), big.size());
  EXPECT_EQ(pieces[2], " (");
  EXPECT_EQ(pieces[3], "-42");
  EXPECT_EQ(pieces[4], ")");
}

}  // namespace
