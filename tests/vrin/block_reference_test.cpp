/*
 * Guards a checked-in copy of the announcement text against drifting from what `decide_hook_idle`
 * produces. The reason is taken out of the JSON output by one helper, which both the comparison
 * and the disabled printing test use, so the printed text and the checked text cannot differ.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/reference_inputs.hpp"
#include "text/json.hpp"
#include "vrin/hook_idle.hpp"

namespace {

constexpr std::string_view REFERENCE_FILE = "tests/fixtures/version_changelog_block_reference.txt";

// The reason hook-idle gives for 1.10.9 -> 1.10.10 with the changelog fixture.
std::string canonical_block_reason() {
  const vrin::HookIdleOutcome outcome = vrin::decide_hook_idle(test_support::reference_inputs());
  const text::json::ParseResult parsed = text::json::parse(outcome.output);
  // Output that does not parse, has no `reason` or has one that is not a string gives "". The
  // caller rejects that first, so an empty reference file cannot match a failed lookup.
  if (!parsed.ok()) return "";
  const text::json::Value* reason = parsed->find("reason");
  return reason != nullptr && reason->as_string() != nullptr ? *reason->as_string() : "";
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = s.find_first_not_of(space);
  // Without this, a blank text would make `substr` throw, as `npos` lies past the end.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

// Prints the canonical reason; its output, from "<zor-version-changelog>" to
// "</zor-version-changelog>", is what the reference file holds.
TEST(VersionChangelogTests, DISABLED_print_canonical_block_reason_for_reference) {
  std::cout << canonical_block_reason() << '\n' << std::flush;
}

TEST(BlockReferenceTest, ReferenceFileMatchesCanonicalReason) {
  const std::string reason = canonical_block_reason();
  ASSERT_FALSE(reason.empty());
  std::ifstream file(std::string(VCL_SOURCE_DIR) + "/" + std::string(REFERENCE_FILE),
                     std::ios::binary);
  ASSERT_TRUE(file) << REFERENCE_FILE << " is missing";
  std::ostringstream content;
  content << file.rdbuf();
  // The line feed that ends the file is not part of the reason, hence the trimming. The views
  // point into `content.str()`, a temporary that lasts until the comparison is done.
  EXPECT_EQ(trimmed(content.str()), trimmed(reason))
      << REFERENCE_FILE << " differs from the reason vrin gives. Regenerate it by running\n"
      << "  build/tests/vrin/vrin_tests --gtest_also_run_disabled_tests "
         "--gtest_filter=VersionChangelogTests.DISABLED_print_canonical_block_reason_for_reference\n"
      << "and saving the printed reason (from <zor-version-changelog> to "
         "</zor-version-changelog>, then one line feed) as that file.";
}
