/*
 * Checks two ways of writing a double as text: the shortest decimal, and a fixed number of
 * decimals. Both tests run a table of values and compare the text exactly, so a stray exponent,
 * point or zero fails.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "text/number_format.hpp"

namespace {

TEST(NumberFormatTest, ShortestDecimalHasNoExponentAndNoPointWhenWhole) {
  struct Row {
    double value;
    std::string_view expected;
  };
  // 1e21 is written out as a 1 and 21 zeros, and 3.0 loses its point.
  constexpr Row rows[] = {
      {.value = 0.0, .expected = "0"},
      {.value = 0.5, .expected = "0.5"},
      {.value = 1.25, .expected = "1.25"},
      {.value = 3.0, .expected = "3"},
      {.value = 0.1, .expected = "0.1"},
      {.value = 0.000001234, .expected = "0.000001234"},
      {.value = 1e21, .expected = "1000000000000000000000"},
      {.value = 12.000000001, .expected = "12.000000001"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(text::shortest_decimal(row.value), row.expected);
  }
}

TEST(NumberFormatTest, FixedDecimalsRoundsTheBinaryValue) {
  struct Row {
    double value;
    int decimals;
    std::string_view expected;
  };
  // With no decimals the point goes too, and 2.5 is another exact tie, so it gives 2 and not 3.
  constexpr Row rows[] = {
      {.value = 3.14159, .decimals = 3, .expected = "3.142"},
      {.value = 42.0, .decimals = 1, .expected = "42.0"},
      {.value = 0.125, .decimals = 2, .expected = "0.12"},  // an exact tie rounds to even
      {.value = 1.005, .decimals = 2, .expected = "1.00"},  // 1.005 is stored slightly below itself
      {.value = 2.5, .decimals = 0, .expected = "2"},
      {.value = 1234.5678, .decimals = 2, .expected = "1234.57"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(text::fixed_decimals(row.value, row.decimals), row.expected);
  }
}

}  // namespace
