#pragma once
// Changes to the test process's own environment that are always undone: the destructor
// restores every variable, also when a failed assertion ends the test early.
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <map>
#include <optional>
#include <string>

namespace test_support {

// The value of `name` in this process's environment, or absent.
inline std::optional<std::string> get_env(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Sets or removes variables of this process and, on destruction, gives each one back the
// value it had when this record first touched it (absent stays absent).
class EnvRecord {
 public:
  EnvRecord() = default;
  EnvRecord(const EnvRecord&) = delete;
  EnvRecord& operator=(const EnvRecord&) = delete;
  ~EnvRecord() {
    for (const auto& [name, value] : saved_) put(name, value);
  }

  void set(const std::string& name, const std::string& value) { change(name, value); }
  void unset(const std::string& name) { change(name, std::nullopt); }
  // Sets `name` to `value`, or removes it when `value` is absent.
  void change(const std::string& name, const std::optional<std::string>& value) {
    saved_.try_emplace(name, get_env(name));
    put(name, value);
  }

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime's copy, where an empty value removes the variable, and the system's,
    // where it stays, empty, as on other systems.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
    ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

// One variable set (or, with an absent value, removed) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { record_.change(name, value); }

 private:
  EnvRecord record_;
};

}  // namespace test_support
