#pragma once
// Which cases a run or a listing takes from the table, and the order a seed gives them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runner/settings.hpp"
#include "suite/case_record.hpp"

namespace runner {

// The selected cases as working copies (their `ignore` flag adjusted by the ignored mode),
// in table order, and how many table entries were left out.
struct Selection {
  std::vector<suite::CaseRecord> cases;
  std::size_t filtered_out = 0;
};

// True when `filter` selects `name`: equal to it with `exact`, else a substring of it
// (so the empty filter matches every name).
bool filter_matches(std::string_view filter, std::string_view name, bool exact);

// Applies the name filters, the skip filters, --exclude-should-panic and the ignored mode
// of `settings`, in that order, keeping the table's order. The records are copied.
Selection select_cases(std::span<const suite::CaseRecord* const> table, const RunSettings& settings);

// The order a seed gives to cases with these names (in their selected order): a
// permutation of the positions 0..n-1, position at index k starting k-th. Depends only on
// the seed and the names in order.
std::vector<std::size_t> shuffled_order(std::span<const std::string_view> names, std::uint64_t seed);

}  // namespace runner
