/*
 * Writes and reads whole files as raw bytes and lists directories in a fixed order, so that tests
 * can compare results as plain strings.
 */
#pragma once
// File helpers for the vrin tests, and their private directory.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace vrin_test {

using test_support::TempDir;

inline void write_text(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is closed by the end of this statement and can be read
  // back at once.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened gives no value, while an empty one gives an empty string.
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The names in `dir`, sorted, joined by spaces.
inline std::string listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so without sorting the result could differ between
  // runs.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

}  // namespace vrin_test
