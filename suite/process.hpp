#pragma once
// Starting a child with piped standard streams and collecting what it writes.
#include <optional>
#include <string>
#include <vector>

#include "suite/os_error.hpp"

namespace suite {

struct SpawnRequest {
  std::string program;             // searched in PATH when it holds no slash
  std::vector<std::string> argv;   // argv[0] included
  std::vector<std::string> envp;   // "NAME=value" entries, the child's whole environment
  std::optional<std::string> input;  // written to the child's standard input, then closed
};

struct RawRun {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Spawns with posix_spawn (SIGPIPE reset to default, signal mask cleared, every pipe end
// close-on-exec in the parent), feeds the input without blocking and drains standard output
// and standard error together, so a child that fills one pipe, or never reads its input,
// neither deadlocks nor fails the run. Waits without time limit. Errors writing the input
// and reading the outputs are ignored; spawn and wait errors are returned.
Result<RawRun> spawn_and_capture(const SpawnRequest& request);

}  // namespace suite
