#pragma once
// Semantic Versioning 2.0.0: parsing with the full grammar, and precedence.
#include <compare>
#include <string_view>

#include "io/result.hpp"

namespace vrin {

// A valid semantic version as it stands in some text: views of that text, valid as long as
// it lives. Numeric parts are their digit text (never with a leading zero), so no size limit
// applies, and reading one allocates nothing whatever the number of identifiers: a text may
// be searched for any number of versions in constant memory.
struct Version {
  std::string_view text;         // the whole version, exactly as read
  std::string_view major;
  std::string_view minor;
  std::string_view patch;
  std::string_view pre_release;  // the identifiers after '-', dots included; empty when none
  std::string_view build;        // the identifiers after '+', dots included; empty when none

  // `text` without "+" and the build metadata. Two versions have the same precedence exactly
  // when these texts are equal: numeric identifiers carry no leading zeros, and the others
  // compare byte for byte.
  std::string_view precedence_text() const {
    return build.empty() ? text : text.substr(0, text.size() - build.size() - 1);
  }
};

// Either a version or the reason the text is none, a static text such as "leading zero in a
// numeric identifier".
using VersionParse = io::Result<Version, std::string_view>;

// Parses the whole of `text` in place: MAJOR.MINOR.PATCH, optional "-" pre-release and "+"
// build identifiers. Nothing may surround it (no "v" prefix, no whitespace).
VersionParse parse_version(std::string_view text);

// Precedence as Semantic Versioning defines it; build metadata is ignored, so
// 1.0.0+a and 1.0.0+b compare equal.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace vrin
