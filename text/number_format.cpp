#include "text/number_format.hpp"

#include <charconv>

namespace text {

std::string shortest_decimal(double value) {
  // Fixed notation without a precision is the shortest fixed form that reads back as the
  // same double; the largest doubles need 309 digits.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string fixed_decimals(double value, int decimals) {
  char buf[400 + 64];
  if (decimals < 0) decimals = 0;
  if (decimals > 64) decimals = 64;
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

}  // namespace text
