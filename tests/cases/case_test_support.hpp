#pragma once
// Helpers shared by the case tests: a private temporary directory, a record of environment
// variables that puts them back, and the paths of the programs under test.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/temp_dir.hpp"

namespace cases_test {

inline const std::filesystem::path FAKE_VRIN = VCL_SOURCE_DIR "/tests/cases/fake_vrin.sh";
inline const std::filesystem::path BUNDLED_VRIN = VCL_VRIN_EXE;
inline const std::filesystem::path SUITE_EXE = VCL_SUITE_EXE;

// The value of `name` in this process's environment, or absent.
inline std::optional<std::string> get_env(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Sets or removes variables of this process and restores each one's first-seen value
// (absent stays absent) on destruction.
class EnvRecord {
 public:
  EnvRecord() = default;
  EnvRecord(const EnvRecord&) = delete;
  EnvRecord& operator=(const EnvRecord&) = delete;
  ~EnvRecord() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.find(name) == saved_.end()) saved_.emplace(name, get_env(name));
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

using test_support::TempDir;

}  // namespace cases_test
