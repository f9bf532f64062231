/*
 * Words byte counts and stream names for messages: 2097152 gives "2 MiB", 1000 gives "1000 bytes",
 * 0 gives "0 MiB".
 */
#include "proc/process.hpp"

namespace proc {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  if (bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string_view output_name(bool standard_output) { return standard_output ? "standard output" : "standard error"; }

}  // namespace proc
