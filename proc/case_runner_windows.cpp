#include "proc/case_runner.hpp"

namespace proc {

// Windows: every run is a Job Object of its own, so what a run leaves behind never reaches
// the suite's process, and what the suite inherited is never in a job; the cases run in the
// process the user started.

void split_off_case_runner() {}

bool is_case_runner() { return false; }

bool may_adopt_orphans() { return true; }

pid_t signal_forwarder() { return 0; }

}  // namespace proc
