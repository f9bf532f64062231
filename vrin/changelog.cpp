#include "vrin/changelog.hpp"

#include <unordered_set>

namespace vrin {

namespace {

bool is_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::string_view trim_spaces(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  s.remove_prefix(first);
  return s.substr(0, s.find_last_not_of(" \t\r") + 1);
}

// One heading line after "## ": "[1.2.3] - 2024-01-31", "1.2.3 - 2024-01-31", "[1.2.3]".
void read_heading(std::string_view rest, std::vector<Release>& releases) {
  rest = trim_spaces(rest);
  std::string_view version_text;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return;
    version_text = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  } else {
    const std::size_t end = rest.find_first_of(" \t");
    version_text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  std::optional<Version> version = to_version(version_text);
  if (!version) return;

  std::string date;
  rest = trim_spaces(rest);
  if (rest.starts_with('-')) {
    const std::string_view candidate = trim_spaces(rest.substr(1));
    if (is_date(candidate)) date = candidate;
  }
  releases.push_back({std::move(*version), std::move(date)});
}

// Equal for two versions exactly when they have the same precedence: numeric identifiers
// carry no leading zeros and the others compare byte for byte, so equal precedence means
// equal text once the build metadata, which precedence ignores, is dropped.
std::string precedence_key(const Version& version) {
  Version core = version;
  core.build.clear();
  return to_string(core);
}

}  // namespace

std::vector<Release> parse_changelog(std::string_view text) {
  std::vector<Release> releases;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with("## ")) read_heading(line.substr(3), releases);
  }
  return releases;
}

int count_steps(const std::vector<Release>& releases, const Version& old_version,
                const Version& new_version) {
  // A changelog may list a release twice; hashing its precedence key keeps the count
  // linear in the number of headings.
  std::unordered_set<std::string> counted;
  for (const Release& release : releases) {
    if (compare_precedence(release.version, old_version) <= 0) continue;
    if (compare_precedence(release.version, new_version) > 0) continue;
    counted.insert(precedence_key(release.version));
  }
  return counted.empty() ? 1 : static_cast<int>(counted.size());
}

std::string release_date(const std::vector<Release>& releases, const Version& version) {
  for (const Release& release : releases) {
    if (compare_precedence(release.version, version) == 0 && !release.date.empty()) {
      return release.date;
    }
  }
  return "unknown";
}

}  // namespace vrin
