#pragma once
// The runner entry: parse, then help, error, listing or run; returns the exit status.
#include <chrono>
#include <span>
#include <string>

#include "runner/output.hpp"
#include "runner/settings.hpp"
#include "suite/case_record.hpp"

namespace runner {

using CaseTable = std::span<const suite::CaseRecord* const>;

// Process entry: arguments as the OS gave them. Arguments that are not valid UTF-8 end
// the process through the main thread's failure report. Returns 0 or 101.
int run_main(int argc, char** argv, CaseTable table);

// Internal seams, for tests: where the report goes and how long a case may run before the
// parallel loop warns about it.
struct RunEnvironment {
  Output* out = nullptr;  // standard output when null
  std::chrono::milliseconds timeout_warning{std::chrono::seconds(60)};
  EnvLookup env;  // the process environment when empty
};

// Runs parsed arguments (args[0] is the program path). Returns 0 or 101.
int run_with(std::span<const std::string> args, CaseTable table, const RunEnvironment& environment);

}  // namespace runner
