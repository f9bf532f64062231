#pragma once
// Running vrin: finding the executable, the prepared command and its result.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proc/os_error.hpp"
#include "proc/process.hpp"

namespace suite {

// Prefix of the variables that name built executables (VCL_BIN_EXE_vrin) and the runner
// wrapper variable.
inline constexpr std::string_view BIN_EXE_PREFIX = "VCL_BIN_EXE_";
inline constexpr std::string_view RUNNER_VARIABLE = "VCL_RUNNER";
// What each run of vrin keeps of each output stream: 16 MiB. Going beyond ends the run with
// an error.
inline constexpr std::size_t OUTPUT_LIMIT = 16 * 1024 * 1024;

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  bool exited = true;
  std::uint32_t exit_code = 0;  // when exited
  int signal = 0;               // when killed by a signal
  static ExitStatus from_wait_status(int wait_status);
  bool success() const { return exited && exit_code == 0; }
  // The exit code as a signed 32-bit number; absent when a signal ended the process.
  std::optional<std::int32_t> code() const;
};
// ExitStatus(ExitStatus(N)); for a signal death ExitStatus(Signal(N)).
std::string debug_form(const ExitStatus& status);

struct InvocationResult {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

struct NotFoundError {
  std::string path;
};
struct LookupError {
  std::optional<NotFoundError> cause;
};
// LookupError { cause: Some(NotFoundError { path: "/x/vrin" }) }
std::string debug_form(const LookupError& error);

// One prepared run of vrin. The adjusters return *this so calls chain.
class CliCommand {
 public:
  CliCommand(std::string program, std::vector<std::string> wrapper_args)
      : program_(std::move(program)), wrapper_args_(std::move(wrapper_args)) {}

  CliCommand& add_arg(std::string_view arg);
  CliCommand& set_env(std::string_view name, std::string_view value);
  CliCommand& unset_env(std::string_view name);  // kept out even if the suite has it
  CliCommand& set_stdin(std::string_view bytes);

  // Starts the child with the suite's environment at this moment plus the changes, feeds
  // the input (or closes it at once), waits, and yields status and both outputs; or the
  // error of the start, the wait, the time limit of child_timeout() or OUTPUT_LIMIT
  // (proc::spawn_and_capture, with "vrin" for the program's name).
  proc::IoResult<InvocationResult> run_and_capture() const;

  const std::string& program() const { return program_; }
  const std::vector<std::string>& wrapper_args() const { return wrapper_args_; }
  const std::vector<std::string>& args() const { return args_; }
  // The environment changes in the order they were first made: a value set, or absent for
  // a variable kept out.
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes() const { return env_changes_; }
  // The child's environment: `base` ("NAME=value" entries) with the changes applied.
  std::vector<std::string> child_environment(const std::vector<std::string>& base) const;

 private:
  std::string shown_command() const;
  // Sets (a value) or removes (none) `name` in the changes.
  CliCommand& change_env(std::string_view name, std::optional<std::string> value);

  std::string program_;
  std::vector<std::string> wrapper_args_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes_;
  std::optional<std::string> stdin_;
};

// The running executable's own path as the system resolved it (io::own_executable_path: links
// followed, so a suite started through a symbolic link is the file it points at), or empty
// when the system cannot tell.
std::filesystem::path own_executable();

// Where vrin lies: VCL_BIN_EXE_vrin (any value), else "vrin" next to own_executable() (or in
// its parent when that directory is named "deps") unless a near miss is set: a variable
// whose name begins with "VCL_" and holds "BIN" or "VRIN", in any case, other than those the
// suite reads (Config::read_variables and VCL_RUNNER: a misspelt name must not pass with
// the stand-in). Fails the case with the "is
// unset" formatted failure when neither gives a path, listing the variables with the prefix
// and naming each other near miss on a help line of its own.
std::filesystem::path locate_cli_executable();

// The vrin beside the suite when the lookup takes it (no VCL_BIN_EXE_vrin, no near miss, and
// the file is there); none otherwise.
std::optional<std::filesystem::path> stand_in_taken();

// A CliCommand for vrin with no arguments, changes or input, honouring VCL_RUNNER; or the
// lookup error when the located path is not a regular file. The vrin path it holds always
// has a slash ("vrin" becomes "./vrin"), so the file started is the one the lookup
// accepted, never one found in PATH; the wrapper's program is searched in PATH as usual.
io::Result<CliCommand, LookupError> cli_command();

// The two builders of the cases; each fails the case with "vrin binary must be built: ..."
// on a lookup error.
CliCommand hook_idle_command(const std::filesystem::path& home, std::string_view version);
CliCommand version_remind_command(const std::filesystem::path& home,
                                  std::initializer_list<std::string_view> further_args);

// The suite's environment as "NAME=value" entries, in the order the environment lists them.
std::vector<std::string> environment_snapshot();

}  // namespace suite
