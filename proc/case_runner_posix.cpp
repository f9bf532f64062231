// Without a parent-death signal (the posix backend) a case runner would outlive a launched
// process that is killed: the launched process runs its cases itself.
#include "proc/case_runner.hpp"

namespace proc {

void split_off_case_runner() {}

bool is_case_runner() { return false; }

pid_t signal_forwarder() { return 0; }

}  // namespace proc
