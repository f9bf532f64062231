#pragma once
// Starting a child with piped standard streams and collecting what it writes.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "suite/os_error.hpp"

namespace suite {

// What a run does when the child has exited but processes it started still hold its
// standard output or error: names them in a notice (warn), fails with an error naming them
// (fail), or says nothing (ignore).
enum class LeakMode { warn, fail, ignore };

struct SpawnRequest {
  std::string program;               // searched in PATH when it holds no slash
  std::vector<std::string> argv;     // argv[0] included
  std::vector<std::string> envp;     // "NAME=value" entries, the child's whole environment
  std::optional<std::string> input{};  // written to the child's standard input, then closed
  // The two limits of a run; absent, the run waits and keeps everything. `name` stands for
  // the program in their errors.
  std::string name = "child";
  std::optional<std::chrono::seconds> time_limit{};// counted from the start of the child
  std::optional<std::size_t> output_limit{};       // bytes kept of each output stream
  LeakMode leak = LeakMode::ignore;
};

struct RawRun {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Starts the child with posix_spawn in a process group of its own (registered with the
// live-work registry of suite/teardown.hpp for as long as it can hold processes), with
// SIGPIPE and SIGXFSZ reset to default, the signal mask cleared and every pipe end
// close-on-exec in the parent. Feeds the input without blocking and drains standard output
// and standard error together, so a child that fills one pipe, or never reads its input,
// neither deadlocks nor fails the run.
//
// The run ends with the child: when it exits, whatever is left of its process group is
// killed at once, and the outputs are read until every writer has let go of them, at most
// half a second more (a process it left outside its group may hold them for good). What the
// pipes hold then is read, so nothing the child wrote is lost, and the pipes are let go of.
// The child is reaped, and then end_leftovers() ends whatever the run left outside its group.
//
// Errors writing the input and reading the outputs are ignored; spawn and wait errors are
// returned. So are the limits, the first one met naming the error:
// - time: the child has not exited `time_limit` after it started. The group is killed; the
//   error is Custom { kind: TimedOut, error: "<name> did not finish within N s" }.
// - output: a stream goes beyond `output_limit` bytes. The rest is read and dropped, so the
//   child is never blocked; the error is Custom { kind: FileTooLarge, error:
//   "<name> wrote more than 16 MiB to standard output" } (or "standard error"), the size in
//   MiB when it is a whole number of them, else in bytes.
IoResult<RawRun> spawn_and_capture(const SpawnRequest& request);

}  // namespace suite
