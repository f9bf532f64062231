#include "io/program_image.hpp"
#include "runner/run.hpp"
#include "suite/case_table.hpp"

int main(int argc, char** argv) {
  // Most paths are over in a few milliseconds, and faulting the code in piece by piece is a
  // large part of that.
  io::map_program_image();
  return runner::run_main(argc, argv, suite::CASE_TABLE);
}
