#pragma once
// The one place durations become text, for every report and the log.
#include <chrono>
#include <string>

namespace runner {

using Duration = std::chrono::nanoseconds;

// Seconds with exactly `decimals` decimals ("0.05", "1.234"): the console reports and the log.
std::string fixed_seconds(Duration duration, int decimals);

// The shortest decimal that reads back as the same seconds ("0.5", "1.25", "3"): the
// machine-readable reports. Whole seconds and nanoseconds are added separately so that
// long durations keep every nanosecond a double can hold.
std::string shortest_seconds(Duration duration);

}  // namespace runner
