#include <gtest/gtest.h>

#include <string_view>

#include "text/number_format.hpp"

namespace {

TEST(NumberFormatTest, ShortestDecimalHasNoExponentAndNoPointWhenWhole) {
  struct Row {
    double value;
    std::string_view expected;
  };
  constexpr Row rows[] = {
      {0.0, "0"},
      {0.5, "0.5"},
      {1.25, "1.25"},
      {3.0, "3"},
      {0.1, "0.1"},
      {0.000001234, "0.000001234"},
      {1e21, "1000000000000000000000"},
      {12.000000001, "12.000000001"},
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
  constexpr Row rows[] = {
      {3.14159, 3, "3.142"},
      {42.0, 1, "42.0"},
      {0.125, 2, "0.12"},  // an exact tie rounds to even
      {1.005, 2, "1.00"},  // 1.005 is stored slightly below itself
      {2.5, 0, "2"},
      {1234.5678, 2, "1234.57"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(text::fixed_decimals(row.value, row.decimals), row.expected);
  }
}

}  // namespace
