/*
 * Checks version parsing and ordering against two tables. The first pairs texts with a verdict and
 * drives both the owning parser and the one that returns views, so the two are held to one grammar
 * and one set of error reasons. The second lists versions in ascending order and is compared with
 * itself pair by pair, once through owned versions and once through views. Build metadata gets its
 * own checks, because it must not affect the order.
 */
#include "vrin/semver.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct ValidityRow {
  std::string_view text;
  bool valid;
};

// Near misses sit beside accepted forms: "1.0.0-0.3.7" passes because a lone zero is a fine
// numeric identifier, while "1.0.0-01" fails for its leading zero. The 30-digit major number does
// not fit 64 bits, so a parser that stores the parts as machine integers would fail that row.
constexpr ValidityRow VALIDITY[] = {
    {.text = "1.0.0", .valid = true},
    {.text = "1.10.10", .valid = true},
    {.text = "1.0.0-alpha.1+build.5", .valid = true},
    {.text = "0.0.0", .valid = true},
    {.text = "1.0.0-0.3.7", .valid = true},
    {.text = "1.0.0-x-y-z.--", .valid = true},
    {.text = "1.0.0+001", .valid = true},  // build metadata may have leading zeros
    {.text = "1.0.0-alpha-1", .valid = true},
    {.text = "123456789012345678901234567890.0.0", .valid = true},
    {.text = "not-a-version", .valid = false},
    {.text = "1.0", .valid = false},
    {.text = "1.0.0.0", .valid = false},
    {.text = "01.0.0", .valid = false},
    {.text = "1.00.0", .valid = false},
    {.text = "1.0.0-", .valid = false},
    {.text = "1.0.0+", .valid = false},
    {.text = "1.0.0-01", .valid = false},
    {.text = "1.0.0-alpha..1", .valid = false},
    {.text = "1.0.0+build..1", .valid = false},
    {.text = "1.0.0-alpha_1", .valid = false},
    {.text = "1.0.0+a+b", .valid = false},
    {.text = "v1.0.0", .valid = false},
    {.text = " 1.0.0", .valid = false},
    {.text = "1.0.0\n", .valid = false},
    {.text = "1..0", .valid = false},
    {.text = "-1.0.0", .valid = false},
    {.text = "", .valid = false},
};

TEST(SemverTest, AcceptsExactlyTheGrammar) {
  for (const ValidityRow& row : VALIDITY) {
    SCOPED_TRACE(row.text);
    const vrin::VersionParse parsed = vrin::parse_version(row.text);
    EXPECT_EQ(parsed.ok(), row.valid);
    if (parsed) {
      // An accepted text must come back byte for byte, so build metadata such as "001" may not be
      // normalised to "1".
      EXPECT_EQ(vrin::to_string(*parsed), row.text);
    } else {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

// Read in place, a text gives the verdict and the reason it gives read into a Version, and
// the parts are views of the text itself.
TEST(SemverTest, ViewsReadTheSameGrammar) {
  for (const ValidityRow& row : VALIDITY) {
    SCOPED_TRACE(row.text);
    const vrin::VersionParse parsed = vrin::parse_version(row.text);
    const vrin::VersionViewParse view = vrin::parse_version_view(row.text);
    // This must be an assertion that stops the test: with differing verdicts, the lines below
    // would read an error or a value that is not there.
    ASSERT_EQ(view.ok(), parsed.ok());
    if (!view) {
      EXPECT_EQ(view.error(), parsed.error());
      continue;
    }
    // Equal pointers, not just equal characters, show that nothing was copied.
    EXPECT_EQ(view->text.data(), row.text.data());
    EXPECT_EQ(view->text.size(), row.text.size());
  }
  // The parse result is a temporary, but the views point into a string literal, which outlives it.
  const vrin::VersionView view = *vrin::parse_version_view("1.20.300-alpha.1+build.5");
  EXPECT_EQ(view.major, "1");
  EXPECT_EQ(view.minor, "20");
  EXPECT_EQ(view.patch, "300");
  EXPECT_EQ(view.pre_release, "alpha.1");
  EXPECT_EQ(view.build, "build.5");
}

// Ascending precedence; each entry ranks strictly below every later one.
constexpr std::string_view ASCENDING[] = {
    "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
    "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",      "1.9.0",
    "1.10.0",        "1.10.9",       "1.10.10",          "2.0.0",      "10.0.0",
    "18446744073709551615.0.0",      "18446744073709551616.0.0",
};

TEST(SemverTest, OrdersByPrecedence) {
  for (std::size_t i = 0; i < std::size(ASCENDING); ++i) {
    for (std::size_t j = 0; j < std::size(ASCENDING); ++j) {
      SCOPED_TRACE(std::string(ASCENDING[i]) + " vs " + std::string(ASCENDING[j]));
      const auto order = vrin::compare_precedence(*vrin::to_version(ASCENDING[i]),
                                                  *vrin::to_version(ASCENDING[j]));
      // The indices supply the expected result, so each pair is checked in both directions and
      // each entry against itself. "1.9.0" at 9 and "1.10.0" at 10 must give less, which a
      // comparison by characters would get wrong.
      EXPECT_EQ(order, i <=> j);
    }
  }
}

TEST(SemverTest, ViewsOrderByPrecedence) {
  for (std::size_t i = 0; i < std::size(ASCENDING); ++i) {
    for (std::size_t j = 0; j < std::size(ASCENDING); ++j) {
      SCOPED_TRACE(std::string(ASCENDING[i]) + " vs " + std::string(ASCENDING[j]));
      const auto order = vrin::compare_precedence(*vrin::parse_version_view(ASCENDING[i]),
                                                  *vrin::parse_version_view(ASCENDING[j]));
      EXPECT_EQ(order, i <=> j);
    }
  }
  EXPECT_EQ(vrin::compare_precedence(*vrin::parse_version_view("1.0.0-rc.1+x"),
                                     *vrin::parse_version_view("1.0.0-rc.1+y")),
            std::strong_ordering::equal);
}

TEST(SemverTest, IgnoresBuildMetadataInPrecedence) {
  EXPECT_EQ(vrin::compare_precedence(*vrin::to_version("1.0.0+a"), *vrin::to_version("1.0.0+b")),
            std::strong_ordering::equal);
  // A pre-release stays below its release even when it carries build metadata.
  EXPECT_EQ(vrin::compare_precedence(*vrin::to_version("1.0.0-rc.1+x"),
                                     *vrin::to_version("1.0.0")),
            std::strong_ordering::less);
}

}  // namespace
