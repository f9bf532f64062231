#pragma once
// For a child suite: this test's own variables whose values a kept bundle withholds (a CI
// job's tokens, a key of the machine) kept out of its environment, so that what the suite
// keeps and shows depends only on the variables a test sets.
#include <string>
#include <vector>

#include "suite/withheld.hpp"
#include "tests/support/child.hpp"

namespace test_support {

inline EnvChanges withheld_variables_removed() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  EnvChanges changes;
  for (const std::string& name : suite::withheld_names(entries)) changes.emplace_back(name, std::nullopt);
  return changes;
}

}  // namespace test_support
