#pragma once
// The release headings of CHANGELOG.md: "## [X.Y.Z] - YYYY-MM-DD", newest first by
// convention. Only headings are read; entries under them are left to whoever reads the file.
#include <optional>
#include <string>
#include <string_view>

#include "vrin/semver.hpp"

namespace vrin {

// One release heading, as views into the changelog's text.
struct ReleaseHeading {
  Version version;
  std::string_view date;  // "YYYY-MM-DD", or empty when the heading carries no such date
};

// The release headings of a changelog, one at a time in the order of the file: every "## "
// heading whose first word is a version, with or without square brackets, optionally
// followed by " - " and a date. Headings that name no valid version (for example
// "## [Unreleased]") are skipped; line ends may be LF or CRLF. Holds a view of the text,
// which must outlive it, and nothing else: reading allocates nothing.
class ReleaseHeadings {
 public:
  explicit ReleaseHeadings(std::string_view text) : rest_(text) {}

  // The next release heading, or absent after the last one.
  std::optional<ReleaseHeading> next();

 private:
  std::string_view rest_;
};

// What the announcement of an update takes from the changelog.
struct UpdateFacts {
  // How many distinct releases lie after the old version up to and including the new one,
  // and at least 1: an update is always one step even when the changelog lacks it.
  int step_count = 1;
  // The date of the first heading with the old (new) version's precedence that has one, or
  // "unknown".
  std::string old_date = "unknown";
  std::string new_date = "unknown";
};

// The facts of the update from `old_version` to `new_version`, found in one pass over the
// headings of `changelog`. Releases count once per precedence (build metadata makes no new
// release). Time and memory grow linearly with the text: besides it, only one entry per
// distinct release inside the update is kept, and that entry is a number.
UpdateFacts read_update_facts(std::string_view changelog, const Version& old_version,
                              const Version& new_version);

}  // namespace vrin
