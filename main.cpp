#include "cases/case_table.hpp"
#include "runner/run.hpp"

int main(int argc, char** argv) {
  return runner::run_main(argc, argv, cases::CASE_TABLE);
}
