/*
 * Moves each finished case into the list of its outcome and raises the matching counter; total,
 * duration and filtered_out are left to the caller.
 */
#include "runner/report_writer.hpp"

#include <utility>

namespace runner {

void RunTally::count(CompletedCase&& done) {
  using Kind = CaseOutcome::Kind;
  switch (done.outcome.kind) {
    case Kind::passed:
      ++passed;
      not_failures.push_back(std::move(done));
      break;
    case Kind::ignored:
      ++ignored;
      ignores.push_back(std::move(done));
      break;
    case Kind::failed:
    case Kind::failed_with_message:
      ++failed;
      failures.push_back(std::move(done));
      break;
    case Kind::time_limit_exceeded:
      // Overruns share this counter: 2 entries in failures and 1 in time_failures make failed 3.
      ++failed;
      time_failures.push_back(std::move(done));
      break;
  }
}

}  // namespace runner
