// The built vrin in product homes that hold more than any real one: what it reads of each
// file stops at a bound, it says so on standard error, and its peak resident set, as the
// kernel reports it for the reaped child, stays at most 64 MiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/reference_inputs.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr long MEMORY_BOUND_KIB = 64 * 1024;
constexpr std::string_view BLOCK_MARKER = R"("decision":"block")";
constexpr std::string_view SEEN_1_10_9 = R"({"version":"1.10.9"})";
constexpr std::string_view SEEN_1_10_10 = R"({"version":"1.10.10"})";

// Runs `vrin hook-idle` on `home` (product home and plugin root) with the reference payload
// and nothing else in its environment, measured for its peak resident set.
test_support::ChildRun run_hook_idle(const fs::path& home, std::string_view current_version) {
  return test_support::run_child({.program = VCL_VRIN_EXE,
                                  .args = {"hook-idle"},
                                  .env = {{"ZOR_HOME", home.string()},
                                          {"REZAZU_PLUGIN_ROOT", home.string()},
                                          {"ZOR_OVERRIDE_PKG_VERSION", std::string(current_version)}},
                                  .env_from_scratch = true,
                                  .input = std::string(test_support::PAYLOAD),
                                  .measure_peak = true});
}

// `text` with every "{home}" replaced by `home`.
std::string with_home(std::string_view text, const fs::path& home) {
  std::string out(text);
  for (std::size_t at = out.find("{home}"); at != std::string::npos; at = out.find("{home}", at)) {
    out.replace(at, 6, home.string());
    at += home.string().size();
  }
  return out;
}

// A line of `size` bytes, line feed included, that no reader takes for a heading.
std::string filler_line(std::size_t size) { return "- " + std::string(size - 3, 'x') + "\n"; }

// `prefix`, then `pad_byte` until the whole is `size` bytes, then `suffix`.
std::string padded(std::string_view prefix, std::size_t size, std::string_view suffix) {
  std::string out(prefix);
  out.append(size - prefix.size() - suffix.size(), 'x');
  out += suffix;
  return out;
}

// Another Perch in `home` with a "ready" file and `record` as its info.json.
void write_perch(const fs::path& home, std::string_view name, std::string_view record) {
  ASSERT_TRUE(test_support::write_file(home / "vrinery" / name / "ready", ""));
  ASSERT_TRUE(test_support::write_file(home / "vrinery" / name / "info.json", record));
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  fs::path home() const { return dir_.path() / "home"; }

  // The reference home: a Perch for "test-session", the changelog of the acceptance cases,
  // 1.10.9 last seen.
  void write_reference_home() const {
    ASSERT_TRUE(test_support::write_file(home() / "vrinery" / "test-vrin" / "ready", ""));
    ASSERT_TRUE(test_support::write_file(home() / "vrinery" / "test-vrin" / "info.json", test_support::PERCH_RECORD));
    ASSERT_TRUE(test_support::write_file(home() / "CHANGELOG.md", suite::CHANGELOG_FIXTURE));
    ASSERT_TRUE(test_support::write_file(home() / "last-seen-version.json", SEEN_1_10_9));
  }

  test_support::ChildRun run(std::string_view current_version = "1.10.10") const {
    return run_hook_idle(home(), current_version);
  }

  test_support::TempDir dir_;
};

// Each file at its bound is read whole; one byte more and the bound applies, with one line
// on standard error. The announcement goes on as long as what is left allows it.
struct BoundRow {
  std::string_view name;
  void (*prepare)(const fs::path& home);
  std::string_view step_count = "";  // the tag the decision carries, or "" for no decision
  std::string_view err = "";         // "{home}" stands for the product home
};

const BoundRow BOUNDS[] = {
    {.name = "record of 1 MiB",
     .prepare = [](const fs::path& home) {
       ASSERT_TRUE(test_support::write_file(home / "vrinery" / "test-vrin" / "info.json",
                                         padded(R"({"session_id":"test-session","pad":")", MIB, R"("})")));
     },
     .step_count = "<step_count>1</step_count>"},
    {.name = "record of 1 MiB and a byte",
     .prepare = [](const fs::path& home) {
       ASSERT_TRUE(test_support::write_file(home / "vrinery" / "test-vrin" / "info.json",
                                         padded(R"({"session_id":"test-session","pad":")", MIB + 1, R"("})")));
     },
     .err = "vrin hook-idle: {home}/vrinery/test-vrin/info.json is larger than 1 MiB; it is "
            "skipped as unreadable\n"},
    {.name = "Sentinel of 64 KiB",
     .prepare = [](const fs::path& home) {
       ASSERT_TRUE(test_support::write_file(home / "last-seen-version.json",
                                         padded(R"({"version":"1.10.9","pad":")", 64 * 1024, R"("})")));
     },
     .step_count = "<step_count>1</step_count>"},
    // The last heading, a pre-release between 1.10.9 and 1.10.10, counts only when its line
    // is whole within the first 16 MiB.
    {.name = "changelog of 16 MiB",
     .prepare = [](const fs::path& home) {
       const std::string head = "## [1.10.10] - 2026-05-16\n";
       const std::string tail = "## 1.10.10-rc.2\n";
       ASSERT_TRUE(test_support::write_file(home / "CHANGELOG.md",
                                         head + filler_line(16 * MIB - head.size() - tail.size()) + tail));
     },
     .step_count = "<step_count>2</step_count>"},
    {.name = "changelog of 16 MiB and a byte",
     .prepare = [](const fs::path& home) {
       const std::string head = "## [1.10.10] - 2026-05-16\n";
       const std::string tail = "## 1.10.10-rc.2\n";
       ASSERT_TRUE(test_support::write_file(home / "CHANGELOG.md",
                                         head + filler_line(16 * MIB + 1 - head.size() - tail.size()) + tail));
     },
     .step_count = "<step_count>1</step_count>",
     .err = "vrin hook-idle: {home}/CHANGELOG.md is larger than 16 MiB; only the whole lines of "
            "its first 16 MiB are read\n"},
    // Cut after "## 1.10.10-rc.1", the last heading would name a third release.
    {.name = "changelog cut inside a heading",
     .prepare = [](const fs::path& home) {
       const std::string head = "## [1.10.10] - 2026-05-16\n## [1.10.10-rc.12]\n";
       const std::string tail = "## 1.10.10-rc.12\n";
       ASSERT_TRUE(test_support::write_file(home / "CHANGELOG.md",
                                         head + filler_line(16 * MIB + 2 - head.size() - tail.size()) + tail));
     },
     .step_count = "<step_count>2</step_count>",
     .err = "vrin hook-idle: {home}/CHANGELOG.md is larger than 16 MiB; only the whole lines of "
            "its first 16 MiB are read\n"},
};

TEST_F(HomeTest, FilesAreReadUpToTheirBounds) {
  for (const BoundRow& row : BOUNDS) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home());
    write_reference_home();
    row.prepare(home());
    const std::optional<std::string> sentinel_before = read_file(home() / "last-seen-version.json");

    const test_support::ChildRun result = run();

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, with_home(row.err, home()));
    if (row.step_count.empty()) {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(read_file(home() / "last-seen-version.json"), sentinel_before);
    } else {
      EXPECT_NE(result.out.find(BLOCK_MARKER), std::string::npos) << result.out.substr(0, 200);
      EXPECT_NE(result.out.find(row.step_count), std::string::npos) << result.out.substr(0, 400);
      EXPECT_EQ(read_file(home() / "last-seen-version.json"), SEEN_1_10_10);
    }
    EXPECT_LE(result.peak_kib, MEMORY_BOUND_KIB);
  }
}

// A Sentinel past its bound was not written by this program, whatever it holds: like one
// that holds no valid version it is replaced with the current version, nothing is
// announced and none of it is shown; reading it stops at the bound.
struct OversizedSentinelRow {
  std::string_view name;
  void (*write)(const fs::path& sentinel);
};

const OversizedSentinelRow OVERSIZED_SENTINELS[] = {
    {.name = "a valid record padded to 64 KiB and a byte",
     .write = [](const fs::path& sentinel) {
       ASSERT_TRUE(test_support::write_file(sentinel, padded(R"({"version":"1.10.9","pad":")", 64 * 1024 + 1,
                                                             R"("})")));
     }},
    {.name = "32 MiB of garbage",
     .write = [](const fs::path& sentinel) {
       std::string garbage(32 * MIB, '\0');
       for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>("$(echo pwned)\xff"[i % 14]);
       ASSERT_TRUE(test_support::write_file(sentinel, garbage));
     }},
    {.name = "200,000 opening brackets",
     .write = [](const fs::path& sentinel) {
       ASSERT_TRUE(test_support::write_file(sentinel, std::string(200'000, '[')));
     }},
    {.name = "a valid record followed by 32 MiB of spaces",
     .write = [](const fs::path& sentinel) {
       ASSERT_TRUE(test_support::write_file(sentinel, std::string(SEEN_1_10_9) + std::string(32 * MIB, ' ')));
     }},
};

TEST_F(HomeTest, OversizedSentinelIsRecordedSilently) {
  for (const OversizedSentinelRow& row : OVERSIZED_SENTINELS) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home());
    write_reference_home();
    row.write(home() / "last-seen-version.json");

    const test_support::ChildRun result = run();

    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vrin hook-idle: last-seen-version.json is larger than 64 KiB; recording 1.10.10\n");
    EXPECT_EQ(read_file(home() / "last-seen-version.json"), SEEN_1_10_10);
    EXPECT_LE(result.peak_kib, MEMORY_BOUND_KIB);
  }
}

// Homes built to cost the most: the largest number of distinct releases a changelog can
// hold, a version of millions of identifiers, records far past their bound, records just
// under it that make the largest JSON trees.
struct HostileRow {
  std::string_view name;
  void (*prepare)(const fs::path& home);
  std::string_view seen;     // the Sentinel's version
  std::string_view current;  // the running version
  std::string_view step_count;
  std::string_view err = "";  // "{home}" stands for the product home
};

// 2,000,000 releases of 32 bytes each, every one inside the update from 1.0.0 to 2.0.0.
void write_two_million_headings(const fs::path& home) {
  std::ofstream out(home / "CHANGELOG.md", std::ios::binary | std::ios::trunc);
  char heading[64];
  for (int i = 2'000'000; i >= 1; --i) {
    const int size = std::snprintf(heading, sizeof heading, "## [1.%d.%d] - 2026-05-16", i / 1000,
                                   i % 1000);
    out << heading << '\n' << std::string_view("- entry").substr(0, 30 - size) << '\n';
  }
}

// "## 1.0.N" of 16 bytes with eight-digit N: 1,048,576 distinct releases in the first 16 MiB,
// about as many as that part can name.
void write_densest_headings(const fs::path& home) {
  std::ofstream out(home / "CHANGELOG.md", std::ios::binary | std::ios::trunc);
  for (int n = 10'000'000; n < 14'000'000; ++n) out << "## 1.0." << n << '\n';
}

// One heading of 15 MiB whose version has 7.8 million pre-release identifiers.
void write_longest_version(const fs::path& home) {
  std::string changelog = "## [1.0.1-a";
  changelog.reserve(15 * MIB + 64);
  while (changelog.size() < 15 * MIB) changelog += ".a";
  changelog += "] - 2026-01-01\n";
  ASSERT_TRUE(test_support::write_file(home / "CHANGELOG.md", changelog));
}

void write_huge_record(const fs::path& home) {
  write_perch(home, "big", padded(R"({"session_id":"other-session","pad":")", 50'000'000, R"("})"));
}

// Four records of just under 1 MiB: arrays nested 100 deep, side by side.
void write_deep_records(const fs::path& home) {
  const std::string unit = std::string(100, '[') + std::string(100, ']');
  std::string record = "[" + unit;
  while (record.size() + 1 + unit.size() + 1 <= MIB) record += "," + unit;
  record += "]";
  for (const std::string_view name : {"deep-1", "deep-2", "deep-3", "deep-4"}) {
    write_perch(home, name, record);
  }
}

const HostileRow HOSTILE[] = {
    {.name = "64 MB of 2 million distinct headings",
     .prepare = write_two_million_headings,
     .seen = "1.0.0",
     .current = "2.0.0",
     .step_count = "<step_count>524288</step_count>",
     .err = "vrin hook-idle: {home}/CHANGELOG.md is larger than 16 MiB; only the whole lines of "
            "its first 16 MiB are read\n"},
    {.name = "densest distinct headings",
     .prepare = write_densest_headings,
     .seen = "1.0.0",
     .current = "2.0.0",
     .step_count = "<step_count>1048576</step_count>",
     .err = "vrin hook-idle: {home}/CHANGELOG.md is larger than 16 MiB; only the whole lines of "
            "its first 16 MiB are read\n"},
    {.name = "a version of 15 MiB",
     .prepare = write_longest_version,
     .seen = "1.0.0",
     .current = "2.0.0",
     .step_count = "<step_count>1</step_count>"},
    {.name = "a record of 50 MB beside the valid one",
     .prepare = write_huge_record,
     .seen = "1.10.9",
     .current = "1.10.10",
     .step_count = "<step_count>1</step_count>",
     .err = "vrin hook-idle: {home}/vrinery/big/info.json is larger than 1 MiB; it is skipped as "
            "unreadable\n"},
    {.name = "records of deep arrays just under 1 MiB",
     .prepare = write_deep_records,
     .seen = "1.10.9",
     .current = "1.10.10",
     .step_count = "<step_count>1</step_count>"},
};

TEST_F(HomeTest, PeakMemoryStaysUnder64MiB) {
  for (const HostileRow& row : HOSTILE) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home());
    write_reference_home();
    ASSERT_TRUE(
        test_support::write_file(home() / "last-seen-version.json", R"({"version":")" + std::string(row.seen) + "\"}"));
    row.prepare(home());

    const test_support::ChildRun result = run(row.current);

    EXPECT_EQ(result.code, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory and quarantine count too, so the bound holds for plain
    // builds only; the rest of the run is checked in every build.
    EXPECT_LE(result.peak_kib, MEMORY_BOUND_KIB);
#endif
    EXPECT_EQ(result.err, with_home(row.err, home()));
    EXPECT_NE(result.out.find(BLOCK_MARKER), std::string::npos) << result.out.substr(0, 200);
    EXPECT_NE(result.out.find(row.step_count), std::string::npos) << result.out.substr(0, 400);
    RecordProperty(std::string(row.name), std::to_string(result.peak_kib) + " KiB");
  }
}

}  // namespace
