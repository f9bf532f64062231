#include "runner/run.hpp"
#include "suite/case_table.hpp"

int main(int argc, char** argv) {
  return runner::run_main(argc, argv, suite::CASE_TABLE);
}
