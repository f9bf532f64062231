// The posix backend sees a child's exit through waitid(WNOWAIT) alone: no descriptor.
#include "proc/backend.hpp"

namespace proc::backend {

io::UniqueFd watch_exit(pid_t) { return io::UniqueFd(); }

}  // namespace proc::backend
