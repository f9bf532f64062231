// Semantic versions on arbitrary text: parsing never crashes, a refusal names its reason, an
// accepted version is a view of the very text it was read from and its parts put together
// give that text again, and precedence is a total order (reflexive, antisymmetric,
// transitive) that build metadata never decides, over up to three NUL-separated versions.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fields.hpp"
#include "vrin/semver.hpp"

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }


std::string joined_parts(const vrin::Version& version) {
  std::string out = std::string(version.major) + '.' + std::string(version.minor) + '.' +
                    std::string(version.patch);
  if (!version.pre_release.empty()) out += '-' + std::string(version.pre_release);
  if (!version.build.empty()) out += '+' + std::string(version.build);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<vrin::Version> versions;
  for (const std::string_view field : fuzz::split_fields(fuzz::as_text(data, size), 3)) {
    const vrin::VersionParse parsed = vrin::parse_version(field);
    if (!parsed.ok() && parsed.error().empty()) __builtin_trap();
    if (!parsed) continue;
    if (parsed->text.data() != field.data() || parsed->text.size() != field.size()) {
      __builtin_trap();
    }
    if (joined_parts(*parsed) != field) __builtin_trap();
    if (vrin::compare_precedence(*parsed, *parsed) != 0) __builtin_trap();
    versions.push_back(*parsed);
  }
  for (const vrin::Version& a : versions) {
    for (const vrin::Version& b : versions) {
      const std::strong_ordering ab = vrin::compare_precedence(a, b);
      if (vrin::compare_precedence(b, a) != reversed(ab)) __builtin_trap();
      // Build metadata never decides precedence.
      const vrin::VersionParse a_bare = vrin::parse_version(a.precedence_text());
      if (!a_bare.ok() || !a_bare->build.empty()) __builtin_trap();
      if (vrin::compare_precedence(*a_bare, b) != ab) __builtin_trap();
      for (const vrin::Version& c : versions) {
        if (ab <= 0 && vrin::compare_precedence(b, c) <= 0 && vrin::compare_precedence(a, c) > 0) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
