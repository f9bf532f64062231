// Changelog headings and the facts of an update on arbitrary text: reading never crashes,
// every heading it finds names a version that stands on a "## " line of the text, with an
// empty or YYYY-MM-DD date, and the facts between two versions (the second and third
// NUL-separated fields) are those of a plain reference: every heading kept as a version,
// the distinct releases inside the update counted in a sorted set of their texts without
// build metadata.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fields.hpp"
#include "vrin/changelog.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool is_date_form(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    if (i != 4 && i != 7 && (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

struct Release {
  vrin::Version version;
  std::string date;
};

vrin::UpdateFacts reference_facts(const std::vector<Release>& releases,
                                  const vrin::Version& old_version,
                                  const vrin::Version& new_version) {
  vrin::UpdateFacts facts;
  std::set<std::string> counted;
  for (const Release& release : releases) {
    const auto to_old = vrin::compare_precedence(release.version, old_version);
    const auto to_new = vrin::compare_precedence(release.version, new_version);
    if (to_old > 0 && to_new <= 0) {
      const vrin::Version& v = release.version;
      std::string core =
          std::string(v.major) + '.' + std::string(v.minor) + '.' + std::string(v.patch);
      if (!v.pre_release.empty()) core += '-' + std::string(v.pre_release);
      counted.insert(core);
    }
    if (release.date.empty()) continue;
    if (to_old == 0 && facts.old_date == "unknown") facts.old_date = release.date;
    if (to_new == 0 && facts.new_date == "unknown") facts.new_date = release.date;
  }
  if (!counted.empty()) facts.step_count = static_cast<int>(counted.size());
  return facts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> fields = fuzz::split_fields(fuzz::as_text(data, size), 3);
  const std::string_view changelog = fields[0];
  std::vector<Release> releases;
  vrin::ReleaseHeadings headings(changelog);
  while (const std::optional<vrin::ReleaseHeading> heading = headings.next()) {
    check(heading->date.empty() || is_date_form(heading->date));
    check(inside(heading->version.text, changelog));
    check(heading->date.empty() || inside(heading->date, changelog));
    const std::string_view line_start =
        changelog.substr(0, heading->version.text.data() - changelog.data());
    check(line_start.substr(line_start.rfind('\n') + 1).starts_with("## "));
    const vrin::VersionParse version = vrin::parse_version(heading->version.text);
    check(version.ok());
    releases.push_back({*version, std::string(heading->date)});
  }
  if (fields.size() < 3) return 0;
  const vrin::VersionParse old_version = vrin::parse_version(fields[1]);
  const vrin::VersionParse new_version = vrin::parse_version(fields[2]);
  if (!old_version || !new_version) return 0;
  const vrin::UpdateFacts facts = vrin::read_update_facts(changelog, *old_version, *new_version);
  const vrin::UpdateFacts expected = reference_facts(releases, *old_version, *new_version);
  check(facts.step_count == expected.step_count);
  check(facts.old_date == expected.old_date);
  check(facts.new_date == expected.new_date);
  if (vrin::compare_precedence(*new_version, *old_version) <= 0) check(facts.step_count == 1);
  return 0;
}
