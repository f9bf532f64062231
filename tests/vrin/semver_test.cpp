#include "vrin/semver.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct ValidityRow {
  std::string_view text;
  bool valid;
};

constexpr ValidityRow VALIDITY[] = {
    {"1.0.0", true},
    {"1.10.10", true},
    {"1.0.0-alpha.1+build.5", true},
    {"0.0.0", true},
    {"1.0.0-0.3.7", true},
    {"1.0.0-x-y-z.--", true},
    {"1.0.0+001", true},  // build metadata may have leading zeros
    {"1.0.0-alpha-1", true},
    {"123456789012345678901234567890.0.0", true},
    {"not-a-version", false},
    {"1.0", false},
    {"1.0.0.0", false},
    {"01.0.0", false},
    {"1.00.0", false},
    {"1.0.0-", false},
    {"1.0.0+", false},
    {"1.0.0-01", false},
    {"1.0.0-alpha..1", false},
    {"1.0.0+build..1", false},
    {"1.0.0-alpha_1", false},
    {"1.0.0+a+b", false},
    {"v1.0.0", false},
    {" 1.0.0", false},
    {"1.0.0\n", false},
    {"1..0", false},
    {"-1.0.0", false},
    {"", false},
};

TEST(SemverTest, AcceptsExactlyTheGrammar) {
  for (const ValidityRow& row : VALIDITY) {
    SCOPED_TRACE(row.text);
    const vrin::VersionParse parsed = vrin::parse_version(row.text);
    EXPECT_EQ(parsed.version.has_value(), row.valid);
    if (parsed.version) {
      EXPECT_EQ(vrin::to_string(*parsed.version), row.text);
    } else {
      EXPECT_FALSE(parsed.error.empty());
    }
  }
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
      EXPECT_EQ(order, i <=> j);
    }
  }
}

TEST(SemverTest, IgnoresBuildMetadataInPrecedence) {
  EXPECT_EQ(vrin::compare_precedence(*vrin::to_version("1.0.0+a"), *vrin::to_version("1.0.0+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(vrin::compare_precedence(*vrin::to_version("1.0.0-rc.1+x"),
                                     *vrin::to_version("1.0.0")),
            std::strong_ordering::less);
}

}  // namespace
