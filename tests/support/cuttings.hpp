#pragma once
// Ways to cut a text into pieces, for the forms that take their input piece by piece.
#include <cstddef>
#include <string_view>
#include <vector>

namespace test_support {

// Every way to cut `input` in three pieces at the places `at` (ascending, from 0 to the
// size: so every single cut and empty pieces too), then one unit between places at a time
// with an empty piece before each.
inline std::vector<std::vector<std::string_view>> cuttings(std::string_view input, const std::vector<std::size_t>& at) {
  std::vector<std::vector<std::string_view>> all;
  for (const std::size_t a : at) {
    for (const std::size_t b : at) {
      if (b >= a) all.push_back({input.substr(0, a), input.substr(a, b - a), input.substr(b)});
    }
  }
  std::vector<std::string_view> units;
  for (std::size_t k = 0; k + 1 < at.size(); ++k) {
    units.push_back(input.substr(at[k], 0));
    units.push_back(input.substr(at[k], at[k + 1] - at[k]));
  }
  all.push_back(units);
  return all;
}

// Every place in `input`, 0 to its size.
inline std::vector<std::size_t> every_byte(std::string_view input) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i <= input.size(); ++i) at.push_back(i);
  return at;
}

}  // namespace test_support
