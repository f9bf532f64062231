/*
 * Builds the text of the notice for one swept sandbox from its path, its age in seconds and the
 * problem that removal met, if there was one; sending it is left to the caller.
 */
#include "suite/sweep.hpp"

#include "proc/teardown.hpp"

namespace suite {

namespace {

// "42 s", "5 min", "3 h 12 min", "2 d 4 h".
std::string age_text(long long seconds) {
  // A file time ahead of the clock gives a negative age, shown as "0 s".
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + " s";
  const long long minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long long hours = minutes / 60;
  // 11520 s make 192 min, hence 3 h and 192 % 60 = 12 min.
  if (hours < 24) return std::to_string(hours) + " h " + std::to_string(minutes % 60) + " min";
  return std::to_string(hours / 24) + " d " + std::to_string(hours % 24) + " h";
}

}  // namespace

std::string swept_notice(const std::string& sandbox, long long age_seconds,
                         const std::optional<io::RemovalProblem>& problem) {
  const std::string what =
      "the sandbox " + sandbox + " of a run that ended without removing it, made " + age_text(age_seconds) + " ago";
  return problem ? what + ", was not removed whole: " + proc::removal_text(*problem) : "removed " + what;
}

}  // namespace suite
