// Mapping the program's image ahead: afterwards its code and constants are resident in
// this process whole, not only the pages the test has touched.
#include "io/program_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// A function and a constant of this executable that nothing else touches.
[[gnu::noinline]] int untouched_function(int x) { return x * 3 + 1; }
const char UNTOUCHED_CONSTANT[] = "a constant of the test executable";

struct Mapping {
  std::uintptr_t size_kib = 0;
  std::uintptr_t resident_kib = 0;
};

// The mapping of /proc/self/smaps that holds `address`.
std::optional<Mapping> mapping_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  Mapping found;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      if (inside) return found;
      inside = begin <= at && at < end;
      continue;
    }
    std::istringstream field(line);
    std::string name;
    std::uintptr_t kib = 0;
    if (!inside || !(field >> name >> kib)) continue;
    if (name == "Size:") found.size_kib = kib;
    if (name == "Rss:") found.resident_kib = kib;
  }
  if (inside) return found;
  return std::nullopt;
}

TEST(ProgramImageTest, CodeAndConstantsAreResidentWhole) {
  if (!io::map_program_image()) GTEST_SKIP() << "this kernel does not populate mappings on request";
  for (const void* address : {reinterpret_cast<const void*>(&untouched_function),
                              static_cast<const void*>(UNTOUCHED_CONSTANT)}) {
    const std::optional<Mapping> mapping = mapping_of(address);
    ASSERT_TRUE(mapping.has_value());
    EXPECT_GT(mapping->size_kib, 0u);
    EXPECT_EQ(mapping->resident_kib, mapping->size_kib);
  }
}

}  // namespace
