#include "vrin/changelog.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "suite/fixture.hpp"

namespace {

vrin::Version v(std::string_view text) { return *vrin::to_version(text); }

struct StepRow {
  std::string_view old_version;
  std::string_view new_version;
  int steps;
};

constexpr StepRow FIXTURE_STEPS[] = {
    {.old_version = "1.10.9", .new_version = "1.10.10", .steps = 1},
    {.old_version = "1.10.5", .new_version = "1.10.10", .steps = 5},
    {.old_version = "1.10.7", .new_version = "1.10.9", .steps = 2},
    {.old_version = "1.0.0", .new_version = "1.10.10", .steps = 6},
    {.old_version = "1.10.10-rc.1", .new_version = "1.10.10", .steps = 1},
    {.old_version = "1.10.9", .new_version = "2.0.0", .steps = 1},   // 2.0.0 is not listed: only 1.10.10 lies between
    {.old_version = "1.10.10", .new_version = "1.11.0", .steps = 1}, // nothing listed in between still counts as one step
};

TEST(ChangelogTest, CountsReleasesAfterOldUpToNew) {
  const std::vector<vrin::Release> releases = vrin::parse_changelog(suite::CHANGELOG_FIXTURE);
  for (const StepRow& row : FIXTURE_STEPS) {
    SCOPED_TRACE(std::string(row.old_version) + " -> " + std::string(row.new_version));
    EXPECT_EQ(vrin::count_steps(releases, v(row.old_version), v(row.new_version)), row.steps);
  }
}

TEST(ChangelogTest, DatesComeFromHeadings) {
  const std::vector<vrin::Release> releases = vrin::parse_changelog(suite::CHANGELOG_FIXTURE);
  ASSERT_EQ(releases.size(), 6u);
  EXPECT_EQ(vrin::release_date(releases, v("1.10.10")), "2026-05-16");
  EXPECT_EQ(vrin::release_date(releases, v("1.10.9")), "2026-05-15");
  EXPECT_EQ(vrin::release_date(releases, v("1.10.5")), "2026-05-11");
  EXPECT_EQ(vrin::release_date(releases, v("1.10.10+local")), "2026-05-16");
  EXPECT_EQ(vrin::release_date(releases, v("1.11.0")), "unknown");
}

TEST(ChangelogTest, SkipsHeadingsWithoutVersionAndToleratesOddLines) {
  constexpr std::string_view messy =
      "# Changelog\r\n"
      "## [Unreleased]\r\n"
      "## [2.1.0] - someday\r\n"
      "### [9.9.9] - 2020-01-01\r\n"
      "## 2.0.0 - 2024-02-29\r\n"
      "## [2.0.0] - 2024-03-01\r\n"
      "## [1.x] - 2020-01-01\r\n"
      "- ## [8.0.0] - 2020-01-01\n"
      "## [1.5.0";
  const std::vector<vrin::Release> releases = vrin::parse_changelog(messy);
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(vrin::release_date(releases, v("2.1.0")), "unknown");
  EXPECT_EQ(vrin::release_date(releases, v("2.0.0")), "2024-02-29");
  // 2.0.0 is listed twice but is one release.
  EXPECT_EQ(vrin::count_steps(releases, v("1.0.0"), v("3.0.0")), 2);
}

// Releases count once per precedence: build metadata does not make another release, a
// pre-release does.
TEST(ChangelogTest, CountsEachPrecedenceOnce) {
  constexpr std::string_view listed =
      "## [2.0.0+linux] - 2024-03-02\n"
      "## [2.0.0+mac] - 2024-03-02\n"
      "## [2.0.0] - 2024-03-01\n"
      "## [2.0.0-rc.1] - 2024-02-20\n"
      "## [2.0.0-rc.1+b7] - 2024-02-20\n"
      "## [2.0.0-rc.10] - 2024-02-25\n"
      "## [1.10.0] - 2024-01-10\n"
      "## [1.1.0] - 2024-01-01\n";
  const std::vector<vrin::Release> releases = vrin::parse_changelog(listed);
  EXPECT_EQ(vrin::count_steps(releases, v("1.0.0"), v("2.0.0")), 5);
  EXPECT_EQ(vrin::count_steps(releases, v("1.10.0"), v("2.0.0+x")), 3);
}

TEST(ChangelogTest, EmptyChangelogGivesOneStepAndUnknownDates) {
  const std::vector<vrin::Release> releases = vrin::parse_changelog("");
  EXPECT_EQ(vrin::count_steps(releases, v("1.0.0"), v("3.0.0")), 1);
  EXPECT_EQ(vrin::release_date(releases, v("1.0.0")), "unknown");
}

}  // namespace
