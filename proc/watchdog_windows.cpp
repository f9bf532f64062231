#include "proc/watchdog.hpp"

namespace proc {

// Windows needs no watchdog: each run's Job Object ends with the suite's last handle to it,
// whatever ends the suite (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, proc/job_windows.hpp).

bool start_watchdog() { return false; }

void watch_group(pid_t) {}

void unwatch_group(pid_t) {}

}  // namespace proc
