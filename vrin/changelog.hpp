#pragma once
// The release headings of CHANGELOG.md: "## [X.Y.Z] - YYYY-MM-DD", newest first by
// convention. Only headings are read; entries under them are left to whoever reads the file.
#include <string>
#include <string_view>
#include <vector>

#include "vrin/semver.hpp"

namespace vrin {

struct Release {
  Version version;
  std::string date;  // "YYYY-MM-DD", or empty when the heading carries no such date
};

// Every "## " heading whose first word is a version, with or without square brackets,
// optionally followed by " - " and a date. Headings that name no valid version (for
// example "## [Unreleased]") are skipped; line ends may be LF or CRLF.
std::vector<Release> parse_changelog(std::string_view text);

// How many distinct releases lie after `old_version` up to and including `new_version`,
// and at least 1: an update is always one step even when the changelog lacks it.
int count_steps(const std::vector<Release>& releases, const Version& old_version,
                const Version& new_version);

// The date of the release with the same precedence as `version`, or "unknown".
std::string release_date(const std::vector<Release>& releases, const Version& version);

}  // namespace vrin
