// (stub until built)
#include "runner/run.hpp"
namespace runner {
int run_main(int, char**, CaseTable) { return 101; }
}  // namespace runner
