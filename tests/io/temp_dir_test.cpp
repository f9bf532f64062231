#include "io/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "tests/support/env.hpp"

namespace {

// The variables a temporary directory may come from, set (absent: unset) for one row.
struct Row {
  const char* name;
  std::optional<std::string> tmpdir, tmp, temp, tempdir;
  std::string expected;
};

void expect_each(std::span<const Row> rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::EnvRecord env;
    env.change("TMPDIR", row.tmpdir);
    env.change("TMP", row.tmp);
    env.change("TEMP", row.temp);
    env.change("TEMPDIR", row.tempdir);
    EXPECT_EQ(io::temp_directory(), row.expected);
  }
}

#ifndef _WIN32
TEST(TempDirectoryTest, FirstVariableSetAndNotEmptyElseTmp) {
  const Row rows[] = {
      {"none set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
      {"TMPDIR", "/a", "/b", "/c", "/d", "/a"},
      {"TMPDIR empty, TMP", "", "/b", "/c", "/d", "/b"},
      {"TEMP after two empty", "", "", "/c", "/d", "/c"},
      {"TEMPDIR alone", std::nullopt, std::nullopt, std::nullopt, "/d", "/d"},
      {"all empty", "", "", "", "", "/tmp"},
      {"relative, kept as given", "rel", std::nullopt, std::nullopt, std::nullopt, "rel"},
      {"missing, kept as given", "/no/such/dir", std::nullopt, std::nullopt, std::nullopt, "/no/such/dir"},
  };
  expect_each(rows);
}
#else
// TMPDIR when it is set and not empty, as everywhere; else the system's own choice (TMP,
// then TEMP, then the profile; TEMPDIR is not among them), without its final separator.
TEST(TempDirectoryTest, TmpdirElseTheSystemsWithoutItsFinalSeparator) {
  const Row rows[] = {
      {"TMPDIR", "C:\\a", "C:\\b", "C:\\c", "C:\\d", "C:\\a"},
      {"TMPDIR empty, TMP", "", "C:\\b\\", "C:\\c", "C:\\d", "C:\\b"},
      {"TEMP alone", std::nullopt, std::nullopt, "C:\\c\\", "C:\\d", "C:\\c"},
      {"a drive's root keeps its separator", std::nullopt, "D:\\", std::nullopt, std::nullopt, "D:\\"},
  };
  expect_each(rows);
}
#endif

}  // namespace
