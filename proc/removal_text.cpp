/*
 * Puts a removal problem into one line: the path in backquotes, then the reason, after a colon
 * unless a mount point is concerned.
 */
#include "proc/teardown.hpp"

namespace proc {

std::string removal_text(const io::RemovalProblem& problem) {
  const io::RemovalDescription parts = io::describe(problem);
  return "`" + parts.path + "`" + (problem.mount_point ? " " : ": ") + parts.reason;
}

}  // namespace proc
