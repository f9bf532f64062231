/*
 * Converts nanosecond counts to seconds as doubles and leaves the choice of digits to the text
 * helpers.
 */
#include "runner/duration.hpp"

#include "text/number_format.hpp"

namespace runner {

std::string fixed_seconds(Duration duration, int decimals) {
  return text::fixed_decimals(std::chrono::duration<double>(duration).count(), decimals);
}

std::string shortest_seconds(Duration duration) {
  const auto count = duration.count();
  // Quotient and remainder share the count's sign, so -1250000000 gives -1 + -0.25.
  return text::shortest_decimal(static_cast<double>(count / 1'000'000'000) +
                                static_cast<double>(count % 1'000'000'000) / 1e9);
}

}  // namespace runner
