#include <malloc.h>

#include "runner/run.hpp"
#include "suite/case_table.hpp"

int main(int argc, char** argv) {
  // Blocks of a MiB and more are mapped on their own and go back to the system when freed.
  // Without a fixed threshold the allocator raises it after the first such block is freed,
  // and the next ones (vrin's outputs of up to 16 MiB each, their decoded text) stay in the
  // heap's resident pages once freed.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return runner::run_main(argc, argv, suite::CASE_TABLE);
}
