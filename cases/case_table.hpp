#pragma once
// CASE_TABLE: the thirteen acceptance cases, as the program entry hands them to the runner.
#include <array>
#include <cstddef>

#include "suite/case_record.hpp"

namespace cases {

// In ascending byte order of name; the records live as long as the process.
inline constexpr std::size_t CASE_COUNT = 13;
extern const std::array<const suite::CaseRecord*, CASE_COUNT> CASE_TABLE;

}  // namespace cases
