/*
 * Checks io::Result on two small functions, one giving an int or an error code, the other a string
 * for either outcome.
 */
#include "io/result.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

io::Result<int> half(int n) {
  if (n % 2 != 0) return std::make_error_code(std::errc::invalid_argument);
  return n / 2;
}

io::Result<std::string, std::string> greet(bool ok) {
  // A bare string would become the value, as in the success return below, so io::fail marks this
  // one as the error.
  if (!ok) return io::fail(std::string("no greeting"));
  return std::string("hello");
}

TEST(ResultTest, HoldsValueOrError) {
  EXPECT_EQ(*half(4), 2);
  EXPECT_EQ(half(3).error(), std::errc::invalid_argument);
  EXPECT_EQ(half(3).value_or(-1), -1);
  EXPECT_TRUE(static_cast<bool>(half(2)));
}

TEST(ResultTest, ExplicitFailureSeparatesSameTypedValueAndError) {
  EXPECT_EQ(greet(true).value(), "hello");
  ASSERT_FALSE(greet(false).ok());
  EXPECT_EQ(greet(false).error(), "no greeting");
  EXPECT_EQ(greet(true)->size(), 5u);
}

}  // namespace
