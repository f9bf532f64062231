// (stub until built) 
#include "suite/check.hpp"
#include <cstdlib>
namespace suite {
void fail(std::string, const std::source_location&) { std::abort(); }
}  // namespace suite
