#include "vrin/changelog.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "suite/fixture.hpp"

namespace {

// `text` must outlive the version, which is a view of it.
vrin::Version v(std::string_view text) { return *vrin::parse_version(text); }

vrin::UpdateFacts facts(std::string_view changelog, std::string_view old_version,
                        std::string_view new_version) {
  return vrin::read_update_facts(changelog, v(old_version), v(new_version));
}

// The date the changelog gives `version`, as the announcement of an update to it shows it.
std::string date_of(std::string_view changelog, std::string_view version) {
  return facts(changelog, "0.0.0", version).new_date;
}

// The versions of every release heading, in order, separated by spaces.
std::string heading_versions(std::string_view changelog) {
  std::string out;
  vrin::ReleaseHeadings headings(changelog);
  while (const std::optional<vrin::ReleaseHeading> heading = headings.next()) {
    if (!out.empty()) out += ' ';
    out += heading->version.text;
  }
  return out;
}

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
  for (const StepRow& row : FIXTURE_STEPS) {
    SCOPED_TRACE(std::string(row.old_version) + " -> " + std::string(row.new_version));
    EXPECT_EQ(facts(suite::CHANGELOG_FIXTURE, row.old_version, row.new_version).step_count,
              row.steps);
  }
}

TEST(ChangelogTest, DatesComeFromHeadings) {
  const std::string_view fixture = suite::CHANGELOG_FIXTURE;
  ASSERT_EQ(heading_versions(fixture), "1.10.10 1.10.9 1.10.8 1.10.7 1.10.6 1.10.5");
  EXPECT_EQ(date_of(fixture, "1.10.10"), "2026-05-16");
  EXPECT_EQ(date_of(fixture, "1.10.9"), "2026-05-15");
  EXPECT_EQ(date_of(fixture, "1.10.5"), "2026-05-11");
  EXPECT_EQ(date_of(fixture, "1.10.10+local"), "2026-05-16");
  EXPECT_EQ(date_of(fixture, "1.11.0"), "unknown");
  const vrin::UpdateFacts update = facts(fixture, "1.10.5", "1.10.9");
  EXPECT_EQ(update.old_date, "2026-05-11");
  EXPECT_EQ(update.new_date, "2026-05-15");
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
  ASSERT_EQ(heading_versions(messy), "2.1.0 2.0.0 2.0.0");
  EXPECT_EQ(date_of(messy, "2.1.0"), "unknown");
  EXPECT_EQ(date_of(messy, "2.0.0"), "2024-02-29");
  // 2.0.0 is listed twice but is one release.
  EXPECT_EQ(facts(messy, "1.0.0", "3.0.0").step_count, 2);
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
  EXPECT_EQ(facts(listed, "1.0.0", "2.0.0").step_count, 5);
  EXPECT_EQ(facts(listed, "1.10.0", "2.0.0+x").step_count, 3);
}

TEST(ChangelogTest, EmptyChangelogGivesOneStepAndUnknownDates) {
  const vrin::UpdateFacts update = facts("", "1.0.0", "3.0.0");
  EXPECT_EQ(update.step_count, 1);
  EXPECT_EQ(update.old_date, "unknown");
  EXPECT_EQ(update.new_date, "unknown");
}

// Thousands of releases, each listed three times in another heading form and another place,
// with build metadata or without, some with a pre-release of their own: each precedence
// counts once, however far apart its headings stand.
TEST(ChangelogTest, CountsThousandsOfReleasesOnceWhateverTheirHeadingForm) {
  std::string changelog = "# Changelog\n\n";
  for (int i = 1; i <= 5000; ++i) {
    changelog += "## [1.0." + std::to_string(i) + "] - 2024-01-01\n- Entry.\n";
  }
  for (int i = 5000; i >= 1; --i) {
    changelog += "## 1.0." + std::to_string(i) + "+build." + std::to_string(i) + "\r\n";
    if (i % 10 == 0) changelog += "## 1.0." + std::to_string(i) + "-rc.1 - 2023-12-01\n";
  }
  for (int i = 1; i <= 5000; i += 2) changelog += "## [1.0." + std::to_string(i) + "+x]\n";

  EXPECT_EQ(facts(changelog, "1.0.0", "2.0.0").step_count, 5500);
  EXPECT_EQ(facts(changelog, "1.0.2500", "1.0.4000").step_count, 1650);
  EXPECT_EQ(facts(changelog, "1.0.4999", "1.0.5000").step_count, 2);  // 1.0.5000-rc.1 too
  EXPECT_EQ(date_of(changelog, "1.0.4000-rc.1"), "2023-12-01");
  EXPECT_EQ(date_of(changelog, "1.0.4000+other"), "2024-01-01");
}

}  // namespace
