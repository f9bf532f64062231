// Without a parent-death signal (the posix backend) a case runner would outlive a launched
// process that is killed: the launched process runs its cases itself, and adopts no orphans
// when it has children it inherited (a reaper of orphans, on FreeBSD).
#include "proc/case_runner.hpp"

#include "proc/backend.hpp"

namespace proc {

namespace {

bool inherited = false;

}  // namespace

void split_off_case_runner() { inherited = backend::has_children(); }

bool is_case_runner() { return false; }

bool may_adopt_orphans() { return !inherited; }

pid_t signal_forwarder() { return 0; }

}  // namespace proc
