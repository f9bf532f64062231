/*
 * Runs io::temp_directory() under different settings of four variables and expects the first
 * non-empty one in the order TMPDIR, TMP, TEMP, TEMPDIR, or else /tmp.
 */
#include "io/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/env.hpp"

namespace {

TEST(TempDirectoryTest, FirstVariableSetAndNotEmptyElseTmp) {
  struct Row {
    const char* name;
    std::optional<std::string> tmpdir, tmp, temp, tempdir;
    std::string expected;
  };
  // With TMPDIR and TMP both empty, "/c" from TEMP wins over "/d".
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::EnvRecord env;
    // Each row changes all four, std::nullopt included, so a variable inherited from the
    // surrounding environment cannot decide the result.
    env.change("TMPDIR", row.tmpdir);
    env.change("TMP", row.tmp);
    env.change("TEMP", row.temp);
    env.change("TEMPDIR", row.tempdir);
    EXPECT_EQ(io::temp_directory(), row.expected);
  }
}

}  // namespace
