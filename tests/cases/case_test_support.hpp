#pragma once
// The programs the case tests run: the built suite, the bundled vrin and the fault-injecting
// stand-in for it. Environment, files and child runs come from tests/support/.
#include <filesystem>

#include "tests/support/child.hpp"
#include "tests/support/env.hpp"
#include "tests/support/files.hpp"

namespace cases_test {

inline const std::filesystem::path FAKE_VRIN = VCL_FAKE_VRIN_EXE;
inline const std::filesystem::path BUNDLED_VRIN = VCL_VRIN_EXE;
inline const std::filesystem::path SUITE_EXE = VCL_SUITE_EXE;

}  // namespace cases_test
