/*
 * Checks the version parser and the precedence comparison against two tables. One table pairs each
 * text with the exact error it must produce, or with an empty reason when it must parse. The other
 * lists versions in rising order, so an entry's index is its expected rank. The comparisons
 * dereference parse results without checking them, so texts used there must be valid versions.
 */
#include "vrin/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct ValidityRow {
  std::string_view text;
  std::string_view reason;  // why the text is no version; "" when it is one
};

// The reasons also pin down which complaint a malformed text gets: "-1.0.0" is reported as the
// wrong shape, while "v1.0.0" has the right shape but a MAJOR that is not decimal.
constexpr ValidityRow VALIDITY[] = {
    {.text = "1.0.0", .reason = ""},
    {.text = "1.10.10", .reason = ""},
    {.text = "1.0.0-alpha.1+build.5", .reason = ""},
    {.text = "0.0.0", .reason = ""},
    {.text = "1.0.0-0.3.7", .reason = ""},
    {.text = "1.0.0-x-y-z.--", .reason = ""},
    {.text = "1.0.0+001", .reason = ""},  // build metadata may have leading zeros
    {.text = "1.0.0-alpha-1", .reason = ""},
    {.text = "123456789012345678901234567890.0.0", .reason = ""},
    {.text = "not-a-version", .reason = "expected MAJOR.MINOR.PATCH"},
    {.text = "1.0", .reason = "expected MAJOR.MINOR.PATCH"},
    {.text = "1.0.0.0", .reason = "expected MAJOR.MINOR.PATCH"},
    {.text = "01.0.0", .reason = "leading zero in a numeric identifier"},
    {.text = "1.00.0", .reason = "leading zero in a numeric identifier"},
    {.text = "1.0.0-", .reason = "empty pre-release identifier"},
    {.text = "1.0.0+", .reason = "empty build metadata identifier"},
    {.text = "1.0.0-01", .reason = "leading zero in a numeric identifier"},
    {.text = "1.0.0-alpha..1", .reason = "empty pre-release identifier"},
    {.text = "1.0.0+build..1", .reason = "empty build metadata identifier"},
    {.text = "1.0.0-alpha_1", .reason = "identifiers may hold only ASCII letters, digits and '-'"},
    {.text = "1.0.0+a+b", .reason = "identifiers may hold only ASCII letters, digits and '-'"},
    {.text = "v1.0.0", .reason = "MAJOR, MINOR and PATCH must be decimal numbers"},
    {.text = " 1.0.0", .reason = "MAJOR, MINOR and PATCH must be decimal numbers"},
    {.text = "1.0.0\n", .reason = "MAJOR, MINOR and PATCH must be decimal numbers"},
    {.text = "1..0", .reason = "MAJOR, MINOR and PATCH must be decimal numbers"},
    {.text = "-1.0.0", .reason = "expected MAJOR.MINOR.PATCH"},
    {.text = "", .reason = "the version is empty"},
};

// A version is read in place: its text is the very bytes it was read from.
TEST(SemverTest, AcceptsExactlyTheGrammar) {
  for (const ValidityRow& row : VALIDITY) {
    SCOPED_TRACE(row.text);
    const vrin::VersionParse parsed = vrin::parse_version(row.text);
    // An ASSERT, because a mismatch must end the test here: the lines below read error() or the
    // parsed version according to which outcome the row promised.
    ASSERT_EQ(parsed.ok(), row.reason.empty());
    if (!parsed) {
      EXPECT_EQ(parsed.error(), row.reason);
      continue;
    }
    // Comparing addresses, not just contents, is what shows that no copy was made; an equal string
    // stored elsewhere would fail.
    EXPECT_EQ(parsed->text.data(), row.text.data());
    EXPECT_EQ(parsed->text.size(), row.text.size());
  }
  const vrin::Version version = *vrin::parse_version("1.20.300-alpha.1+build.5");
  EXPECT_EQ(version.major, "1");
  EXPECT_EQ(version.minor, "20");
  EXPECT_EQ(version.patch, "300");
  EXPECT_EQ(version.pre_release, "alpha.1");
  EXPECT_EQ(version.build, "build.5");
  // The precedence text stops before the "+", so "+build.5" is dropped while the pre-release
  // stays.
  EXPECT_EQ(version.precedence_text(), "1.20.300-alpha.1");
  EXPECT_EQ(vrin::parse_version("1.0.0")->precedence_text(), "1.0.0");
}

// Ascending precedence; each entry ranks strictly below every later one.
constexpr std::string_view ASCENDING[] = {
    "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
    "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",      "1.9.0",
    "1.10.0",        "1.10.9",       "1.10.10",          "2.0.0",      "10.0.0",
    "18446744073709551615.0.0",      "18446744073709551616.0.0",
};

TEST(SemverTest, OrdersByPrecedence) {
  // Every ordered pair is tried, including each entry with itself, so equality and both directions
  // of each comparison are covered.
  for (std::size_t i = 0; i < std::size(ASCENDING); ++i) {
    for (std::size_t j = 0; j < std::size(ASCENDING); ++j) {
      SCOPED_TRACE(std::string(ASCENDING[i]) + " vs " + std::string(ASCENDING[j]));
      const auto order = vrin::compare_precedence(*vrin::parse_version(ASCENDING[i]),
                                                  *vrin::parse_version(ASCENDING[j]));
      // The indices give the expected answer: "1.0.0-beta.2" at 4 and "1.0.0-beta.11" at 5 must
      // compare as less, though plain text order would put "11" first. The last two entries differ
      // only beyond the 64-bit range, so a comparison through a 64-bit integer would fail.
      EXPECT_EQ(order, i <=> j);
    }
  }
}

TEST(SemverTest, IgnoresBuildMetadataInPrecedence) {
  const auto order = [](std::string_view a, std::string_view b) {
    return vrin::compare_precedence(*vrin::parse_version(a), *vrin::parse_version(b));
  };
  EXPECT_EQ(order("1.0.0+a", "1.0.0+b"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0-rc.1+y"), std::strong_ordering::equal);
  // Build metadata must not hide the pre-release either: a candidate carrying "+x" still ranks
  // below the plain release.
  EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0"), std::strong_ordering::less);
}

}  // namespace
