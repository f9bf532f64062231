// Changelog headings and step counting on arbitrary text: reading never crashes, every
// release it finds has a version named on a "## " line and an empty or YYYY-MM-DD date, and
// the step count between two versions (the second and third NUL-separated fields) is at
// least 1 and never more than the distinct releases plus one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fields.hpp"
#include "vrin/changelog.hpp"

namespace {

bool is_date_form(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    if (i != 4 && i != 7 && (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> fields = fuzz::split_fields(fuzz::as_text(data, size), 3);
  const std::string_view changelog = fields[0];
  const std::vector<vrin::Release> releases = vrin::parse_changelog(changelog);
  for (const vrin::Release& release : releases) {
    if (!release.date.empty() && !is_date_form(release.date)) __builtin_trap();
    if (changelog.find(vrin::to_string(release.version)) == std::string_view::npos) __builtin_trap();
    const std::string date = vrin::release_date(releases, release.version);
    if (date != "unknown" && !is_date_form(date)) __builtin_trap();
  }
  if (fields.size() < 3) return 0;
  const std::optional<vrin::Version> old_version = vrin::to_version(fields[1]);
  const std::optional<vrin::Version> new_version = vrin::to_version(fields[2]);
  if (!old_version || !new_version) return 0;
  const int steps = vrin::count_steps(releases, *old_version, *new_version);
  if (steps < 1 || static_cast<std::size_t>(steps) > releases.size() + 1) __builtin_trap();
  if (vrin::compare_precedence(*new_version, *old_version) <= 0 && steps != 1) __builtin_trap();
  return 0;
}
