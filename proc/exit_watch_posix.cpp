// The posix backend sees a child's exit through SIGCHLD (proc/sigchld_watch.hpp).
#include "proc/backend.hpp"
#include "proc/sigchld_watch.hpp"

namespace proc::backend {

io::UniqueFd watch_exit(pid_t pid) { return sigchld_exit_watch(pid); }

}  // namespace proc::backend
