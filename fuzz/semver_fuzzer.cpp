// Semantic versions on arbitrary text: parsing never crashes, a refusal names its reason,
// an accepted version prints back as the very text it was read from, reading in place agrees
// with reading into a Version, and precedence is a total order (reflexive, antisymmetric,
// transitive), the same on both forms, over up to three NUL-separated versions.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fields.hpp"
#include "vrin/semver.hpp"

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<vrin::Version> versions;
  for (const std::string_view field : fuzz::split_fields(fuzz::as_text(data, size), 3)) {
    const vrin::VersionParse parsed = vrin::parse_version(field);
    if (!parsed.ok() && parsed.error().empty()) __builtin_trap();
    // Read in place, the same text gives the same verdict for the same reason.
    const vrin::VersionViewParse view = vrin::parse_version_view(field);
    if (view.ok() != parsed.ok()) __builtin_trap();
    if (!view.ok() && view.error() != parsed.error()) __builtin_trap();
    if (view.ok() && view->text != field) __builtin_trap();
    if (vrin::to_version(field).has_value() != parsed.ok()) __builtin_trap();
    if (!parsed) continue;
    if (vrin::to_string(*parsed) != field) __builtin_trap();
    if (vrin::compare_precedence(*parsed, *parsed) != 0) __builtin_trap();
    versions.push_back(*parsed);
  }
  for (const vrin::Version& a : versions) {
    for (const vrin::Version& b : versions) {
      const std::strong_ordering ab = vrin::compare_precedence(a, b);
      const std::string a_text = vrin::to_string(a);
      const std::string b_text = vrin::to_string(b);
      if (vrin::compare_precedence(*vrin::parse_version_view(a_text),
                                   *vrin::parse_version_view(b_text)) != ab) {
        __builtin_trap();
      }
      if (vrin::compare_precedence(b, a) != reversed(ab)) __builtin_trap();
      // Build metadata never decides precedence.
      vrin::Version a_bare = a;
      a_bare.build.clear();
      if (vrin::compare_precedence(a_bare, b) != ab) __builtin_trap();
      for (const vrin::Version& c : versions) {
        if (ab <= 0 && vrin::compare_precedence(b, c) <= 0 && vrin::compare_precedence(a, c) > 0) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
