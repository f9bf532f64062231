#pragma once
// Semantic Versioning 2.0.0: parsing with the full grammar, precedence, and the text form.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/result.hpp"

namespace vrin {

// A valid semantic version. Numeric parts are kept as their digit text (never with a
// leading zero), so no size limit applies and the original text can be rebuilt exactly.
struct Version {
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;  // dot-separated identifiers after '-'
  std::vector<std::string> build;        // dot-separated identifiers after '+'
};

// Either a version or the reason the text is none, a static text such as "leading zero in a
// numeric identifier".
using VersionParse = io::Result<Version, std::string_view>;

// A valid semantic version as it stands in some text: views of that text, valid as long as
// it lives. Reading one allocates nothing, whatever the number of identifiers, so a text may
// be searched for any number of versions in constant memory.
struct VersionView {
  std::string_view text;         // the whole version
  std::string_view major;
  std::string_view minor;
  std::string_view patch;
  std::string_view pre_release;  // the identifiers after '-', dots included; empty when none
  std::string_view build;        // the identifiers after '+', dots included; empty when none
};

using VersionViewParse = io::Result<VersionView, std::string_view>;

// Parses the whole of `text`: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build
// identifiers. Nothing may surround it (no "v" prefix, no whitespace).
VersionParse parse_version(std::string_view text);

// The same grammar and the same reasons as parse_version, on the text in place.
VersionViewParse parse_version_view(std::string_view text);

// The version, or absent when `text` is none.
std::optional<Version> to_version(std::string_view text);

// Precedence as Semantic Versioning defines it; build metadata is ignored, so
// 1.0.0+a and 1.0.0+b compare equal.
std::strong_ordering compare_precedence(const Version& a, const Version& b);
std::strong_ordering compare_precedence(const VersionView& a, const VersionView& b);

// The version's text, the same bytes that parse_version read.
std::string to_string(const Version& version);

}  // namespace vrin
