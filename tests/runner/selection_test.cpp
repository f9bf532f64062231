/*
 * Checks which cases a run picks and in what order a shuffle would put them. A fixed table of five
 * records goes through select_cases with one RunSettings per row, and the surviving names, with
 * any ignored mark, are compared in table order together with the count of dropped cases. The
 * second half feeds lists of names to shuffled_order, which answers with positions that a helper
 * turns back into names. The expected orders are written out, so a change in the shuffling shows
 * up as a failure.
 */
#include "runner/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_records.hpp"

namespace runner {
namespace {

using test_support::fake_record;
using test_support::named;

// The names overlap: "alpha" is also part of "alpha_beta", and "beta" is part of "alpha_beta" as
// well as a whole name, so substring and exact matching give different results.
const suite::CaseRecord ALPHA = named("alpha");
const suite::CaseRecord ALPHA_BETA = named("alpha_beta");
const suite::CaseRecord BETA = fake_record({.name = "beta", .ignore = true});
const suite::CaseRecord GAMMA = fake_record({.name = "gamma", .should_fail = {.kind = suite::ShouldFail::Kind::yes}});
const suite::CaseRecord GAMMA_RAY = named("gamma_ray");
const suite::CaseRecord* const TABLE[] = {&ALPHA, &ALPHA_BETA, &BETA, &GAMMA, &GAMMA_RAY};

struct SelectionRow {
  const char* label;
  std::vector<std::string> filters;
  std::vector<std::string> skip;
  bool exact;
  bool exclude_should_fail;
  IgnoredMode ignored;
  // Selected names in order; an ignored working copy is marked with a trailing "!".
  std::vector<std::string> expected;
};

// Values are positional: filters, skip, exact, exclude_should_fail, ignored, expected. The two
// bools stand side by side, so swapping them still compiles.
const SelectionRow SELECTION_ROWS[] = {
    {"everything", {}, {}, false, false, IgnoredMode::honour, {"alpha", "alpha_beta", "beta!", "gamma", "gamma_ray"}},
    {"substring filter", {"alpha"}, {}, false, false, IgnoredMode::honour, {"alpha", "alpha_beta"}},
    {"exact filter", {"alpha"}, {}, true, false, IgnoredMode::honour, {"alpha"}},
    {"exact filter that is only a part", {"gamma_r"}, {}, true, false, IgnoredMode::honour, {}},
    {"filters form a union in table order", {"gamma_ray", "beta"}, {}, false, false, IgnoredMode::honour,
     {"alpha_beta", "beta!", "gamma_ray"}},
    {"empty filter matches all", {""}, {}, false, false, IgnoredMode::honour,
     {"alpha", "alpha_beta", "beta!", "gamma", "gamma_ray"}},
    {"empty exact filter matches none", {""}, {}, true, false, IgnoredMode::honour, {}},
    {"skip by substring", {}, {"beta"}, false, false, IgnoredMode::honour, {"alpha", "gamma", "gamma_ray"}},
    {"skip obeys exact", {}, {"beta"}, true, false, IgnoredMode::honour, {"alpha", "alpha_beta", "gamma", "gamma_ray"}},
    {"skip wins over a filter", {"alpha"}, {"alpha_beta"}, false, false, IgnoredMode::honour, {"alpha"}},
    {"exclude should-fail", {}, {}, false, true, IgnoredMode::honour, {"alpha", "alpha_beta", "beta!", "gamma_ray"}},
    {"only ignored, flag cleared", {}, {}, false, false, IgnoredMode::only, {"beta"}},
    {"include ignored, flag cleared", {}, {}, false, false, IgnoredMode::include,
     {"alpha", "alpha_beta", "beta", "gamma", "gamma_ray"}},
    {"only ignored after a filter", {"gamma"}, {}, false, false, IgnoredMode::only, {}},
};

TEST(SelectionTest, AppliesFiltersSkipsAndIgnoredModeInOrder) {
  for (const SelectionRow& row : SELECTION_ROWS) {
    SCOPED_TRACE(row.label);
    RunSettings settings;
    settings.filters = row.filters;
    settings.skip = row.skip;
    settings.exact = row.exact;
    settings.exclude_should_fail = row.exclude_should_fail;
    settings.ignored = row.ignored;

    const Selection selection = select_cases(TABLE, settings);
    std::vector<std::string> names;
    for (const suite::CaseRecord& record : selection.cases) {
      names.push_back(std::string(record.name) + (record.ignore ? "!" : ""));
    }
    EXPECT_EQ(names, row.expected);
    // The 5 is the size of TABLE and must change with it. For "only ignored, flag cleared" one
    // name is expected, so 5 - 1 = 4 cases must be counted as dropped.
    EXPECT_EQ(selection.filtered_out, 5 - row.expected.size());
  }
}

TEST(SelectionTest, LeavesTheTableRecordsUntouched) {
  RunSettings settings;
  settings.ignored = IgnoredMode::include;
  (void)select_cases(TABLE, settings);
  // BETA is the one record with ignore set, and include mode hands it back with the flag cleared;
  // the clearing must happen on a copy.
  EXPECT_TRUE(BETA.ignore);
}

std::vector<std::string_view> in_order(const std::vector<std::string_view>& names, std::uint64_t seed) {
  std::vector<std::string_view> ordered;
  // at() throws on a position outside the list, so a bad index ends the test as a failure instead
  // of reading past the end.
  for (std::size_t position : shuffled_order(names, seed)) ordered.push_back(names.at(position));
  return ordered;
}

const std::vector<std::string_view> SIX = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};

TEST(ShuffleTest, FixedSeedsGiveFixedOrders) {
  struct Row {
    std::uint64_t seed;
    std::vector<std::string_view> expected;
  };
  const Row rows[] = {
      {0, {"charlie", "bravo", "echo", "foxtrot", "alpha", "delta"}},
      {1, {"bravo", "foxtrot", "delta", "charlie", "echo", "alpha"}},
      {42, {"alpha", "bravo", "delta", "foxtrot", "echo", "charlie"}},
      {18446744073709551615u, {"echo", "bravo", "delta", "charlie", "alpha", "foxtrot"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seed);
    EXPECT_EQ(in_order(SIX, row.seed), row.expected);
    EXPECT_EQ(in_order(SIX, row.seed), row.expected) << "same seed, same order";
  }
}

// Seed 1 turns the six names into bravo, foxtrot, delta, charlie, echo, alpha. Striking charlie
// from that would leave bravo first, but the five-name list starts with alpha, so an order belongs
// to the exact list and seed together.
TEST(ShuffleTest, RemovingOneCaseChangesTheOrderOfTheOthers) {
  const std::vector<std::string_view> five = {"alpha", "bravo", "delta", "echo", "foxtrot"};
  EXPECT_EQ(in_order(five, 1), (std::vector<std::string_view>{"alpha", "bravo", "foxtrot", "echo", "delta"}));
  EXPECT_EQ(in_order(five, 42), (std::vector<std::string_view>{"alpha", "foxtrot", "delta", "echo", "bravo"}));
}

TEST(ShuffleTest, EmptyAndSingleSelections) {
  EXPECT_TRUE(shuffled_order({}, 7).empty());
  const std::vector<std::string_view> one = {"only"};
  // The braces make a vector holding the single position 0, not a vector of length zero.
  EXPECT_EQ(shuffled_order(one, 7), std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace runner
