#pragma once
// A private directory for one test in the system temporary directory, removed with its
// contents on destruction. path() is empty when the directory could not be made.
#include <stdlib.h>

#include <filesystem>
#ifdef _WIN32
#include <random>
#endif
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class TempDir {
 public:
  // In `base` when it is given, else in the system temporary directory.
  explicit TempDir(std::string_view prefix = "vcl-test", const std::filesystem::path& base = {}) {
    const std::filesystem::path in = base.empty() ? std::filesystem::temp_directory_path() : base;
#ifdef _WIN32
    // No mkdtemp there: a random name, taken only by the one who creates the directory.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = in / (std::string(prefix) + "-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
#else
    std::string pattern = (in / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
