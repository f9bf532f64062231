/*
 * Turns the integer a case body returns into the outcome entry_of passes on.
 */
#include "suite/case_record.hpp"

#include <string>

namespace suite {

EntryOutcome outcome_of_termination(int code) {
  if (code == 0) return EntryOutcome::success();
  // Negative codes fail too: -1 reads "(-1)".
  return EntryOutcome::failure("the test returned a termination value with a non-zero status code (" +
                               std::to_string(code) + ") which indicates a failure");
}

}  // namespace suite
