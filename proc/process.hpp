#pragma once
// Starting a child with piped standard streams and collecting what it writes.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/os_error.hpp"
#include "proc/signal_numbers.hpp"

namespace proc {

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
  // What the child gets at the time limit, TIMEOUT_GRACE before SIGKILL; SIGKILL: no grace.
  int timeout_signal = SIGKILL;
};

// How long a child that got the time limit's signal may go on before SIGKILL ends it.
inline constexpr std::chrono::seconds TIMEOUT_GRACE{1};

struct RawRun {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// How the run's errors name a size and an output: "16 MiB", or "1000 bytes" for a size that
// is no whole number of MiB; "standard output" or "standard error".
std::string size_text(std::size_t bytes);
std::string_view output_name(bool standard_output);

// Starts the child (proc/child.hpp: a process group of its own, registered as live work)
// and runs it to its end: feeds the input without blocking and drains standard output and
// standard error together, so a child that fills one pipe, or never reads its input, neither
// deadlocks nor fails the run.
//
// The run ends with the child. What it wrote before it exited is in the pipes when its exit
// is seen: that, and only that, is its output. What arrives later comes from processes it
// started and is counted, not kept. When another process holds an output too as the exit is
// seen, what that pipe holds then may be partly that process's: it is kept and said to be
// uncertain. Once every writer has let go of the outputs, or EXIT_GRACE after the exit
// whoever still holds them, the child itself and its group are killed, the pipes let go of,
// the child reaped, and end_leftovers() ends whatever the run left outside its group.
// Processes that still held an output at the end of the grace are named, as `request.leak`
// says: in a notice (io::add_notice), in the run's error, or not at all; so are those that
// cannot be listed (proc/holders.hpp), with the reason, and with LeakMode::fail a hold at
// the exit that ended within the grace.
//
// Errors writing the input and reading the outputs are ignored; spawn and wait errors are
// returned. So are the limits and leaks, the first one met naming the error:
// - time: the child has not exited `time_limit` after it started. It and its group get
//   `timeout_signal`; unless that is SIGKILL, the run goes on for TIMEOUT_GRACE (what the child
//   writes meanwhile is its output), then SIGKILL ends the child and its group if it has not
//   exited. The error is Custom { kind: TimedOut, error: "<name> did not finish within N s" }.
// - output: a stream goes beyond `output_limit` bytes. The rest is read and dropped, so the
//   child is never blocked; the error is Custom { kind: FileTooLarge, error:
//   "<name> wrote more than 16 MiB to standard output" } (or "standard error"), the size in
//   MiB when it is a whole number of them, else in bytes.
// - leak, with LeakMode::fail: Custom { kind: ResourceBusy, error: "<name> exited, but
//   processes it started still hold its outputs: ..." }, naming each process, or "...
//   still held its outputs then, and let go of them within 100 ms" when they let go.
// Every wait after a kill is bounded: a child that does not end within two seconds of SIGKILL
// (stuck in the kernel) ends the run with an error and is left to the clean-up.
// When the run ends with an error after the child started and `partial` is given, it gets
// what the child wrote by then, and its wait status when it was reaped (0 otherwise); it is
// not touched when the child never started.
IoResult<RawRun> spawn_and_capture(const SpawnRequest& request, RawRun* partial = nullptr);

}  // namespace proc
