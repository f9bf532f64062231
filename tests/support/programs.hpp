#pragma once
// The programs that tests run as children: the built suite, the bundled vrin and the
// fault-injecting stand-in for it (tests/support/fake_vrin.cpp).
#include <filesystem>

namespace test_support {

inline const std::filesystem::path SUITE_EXE = VCL_SUITE_EXE;
inline const std::filesystem::path BUNDLED_VRIN = VCL_VRIN_EXE;
inline const std::filesystem::path FAKE_VRIN = VCL_FAKE_VRIN_EXE;

}  // namespace test_support
