#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/json_reader.hpp"

namespace {

namespace fs = std::filesystem;

// The public parsing test set: y_ files must be accepted, n_ files refused; i_ files may
// go either way but must not crash the reader.
TEST(JsonConformanceTest, AcceptsAndRefusesAsTheTestSetRequires) {
  const fs::path dir = fs::path(VCL_SOURCE_DIR) / "tests/conformance/JSONTestSuite/test_parsing";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<std::string> offending;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const text::json::ParseResult result = text::json::parse(content);
    ++checked;
    if (name.starts_with("y_") && !result.ok()) offending.push_back(name + ": " + result.error().describe());
    if (name.starts_with("n_") && result.ok()) offending.push_back(name + ": accepted");
  }
  EXPECT_GT(checked, 300);
  EXPECT_TRUE(offending.empty()) << testing::PrintToString(offending);
}

}  // namespace
