#pragma once
// Decimal forms of numbers used by reports and the diagnostic form.
#include <string>

namespace text {

// The shortest decimal that reads back as the same double, without exponent and without a
// decimal point when whole: 0 -> "0", 0.5 -> "0.5", 1.25 -> "1.25", 3 -> "3".
std::string shortest_decimal(double value);

// `value` rounded to exactly `decimals` decimals ("%.*f").
std::string fixed_decimals(double value, int decimals);

}  // namespace text
