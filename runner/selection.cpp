#include "runner/selection.hpp"

#include <algorithm>
#include <utility>

#include "text/siphash.hpp"

namespace runner {

namespace {

bool any_matches(const std::vector<std::string>& filters, std::string_view name, bool exact) {
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& filter) { return filter_matches(filter, name, exact); });
}

}  // namespace

bool filter_matches(std::string_view filter, std::string_view name, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

Selection select_cases(std::span<const suite::CaseRecord* const> table, const RunSettings& settings) {
  Selection selection;
  for (const suite::CaseRecord* record : table) {
    if (!settings.filters.empty() && !any_matches(settings.filters, record->name, settings.exact)) continue;
    if (any_matches(settings.skip, record->name, settings.exact)) continue;
    if (settings.exclude_should_fail && record->should_fail.kind != suite::ShouldFail::Kind::no) continue;
    suite::CaseRecord copy = *record;
    switch (settings.ignored) {
      case IgnoredMode::honour:
        break;
      case IgnoredMode::include:
        copy.ignore = false;
        break;
      case IgnoredMode::only:
        if (!copy.ignore) continue;
        copy.ignore = false;
        break;
    }
    selection.cases.push_back(copy);
  }
  selection.filtered_out = table.size() - selection.cases.size();
  return selection;
}

std::vector<std::size_t> shuffled_order(std::span<const std::string_view> names, std::uint64_t seed) {
  const std::size_t n = names.size();
  // The hash of the names ties the order to the selection: the same seed over a different
  // set of cases gives an unrelated order. Each name is hashed as a tagged, terminated
  // string so that no two lists of names feed the same bytes.
  text::SipHasher13 names_hasher;
  names_hasher.write_u64(n);
  for (std::string_view name : names) {
    names_hasher.write_u64(2);
    names_hasher.write(name);
    names_hasher.write_u8(0xFF);
    names_hasher.write_u64(0);
  }
  const std::uint64_t names_hash = names_hasher.finish();

  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < n; ++i) {
    text::SipHasher13 step;
    step.write_u64(state);
    step.write_u64(names_hash);
    state = step.finish();
    const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
    std::swap(order[i], order[j]);
  }
  return order;
}

}  // namespace runner
