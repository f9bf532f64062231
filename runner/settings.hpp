#pragma once
// The runner's command line and environment, parsed into RunSettings.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proc/signal_numbers.hpp"
#include "suite/case_record.hpp"
#include "suite/config.hpp"

namespace runner {

enum class ColorChoice { automatic, always, never };
enum class Format { pretty, terse, json, junit };
enum class IgnoredMode { honour, include, only };

// Warn and critical durations of one case kind; warn <= critical.
struct TimeThresholds {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

struct TimeOptions {
  bool enforce = false;  // --ensure-time
  TimeThresholds unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThresholds integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThresholds doc_example{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  const TimeThresholds& for_kind(suite::CaseKind kind) const;
};

struct RunSettings {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored = IgnoredMode::honour;
  bool exclude_should_fail = false;
  // --force-run-in-process is accepted (behind its gate) and ignored: cases always run
  // inside the runner's process, so nothing reads this.
  bool force_run_in_process = false;
  bool run_tests = true;
  bool run_benchmarks = false;
  std::optional<std::string> logfile;
  bool no_capture = false;
  std::optional<std::size_t> test_threads;
  ColorChoice color = ColorChoice::automatic;
  Format format = Format::pretty;
  bool show_output = false;
  bool fail_fast = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeOptions> time_options;
  bool experimental = false;
};

// --help was given: the help text to print on standard output (status 0).
struct HelpRequested {
  std::string text;
};
// A command-line error: printed as "error: <message>\n" on standard error (status 101).
struct CliError {
  std::string message;
};
// A bad variable that ends the process through the main thread's failure report (101).
struct FatalError {
  std::string message;
  std::source_location where;
};

using ParseOutcome = std::variant<RunSettings, HelpRequested, CliError, FatalError>;

// Reads a variable as the environment holds it, any bytes; absent when unset. Each reader
// below decides what a value that is not valid UTF-8 means.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env_lookup();

// What the environment sets beside the command line: read by the entry (the backtrace style,
// before anything else, so that every failure report of the process follows it) and before
// the first case of a run (the rest). The case frame receives its part, the suite::Config
// (whose members and defaults these are), never the variables' names; the worker count is
// the runner's own.
struct EnvSettings : suite::Config {
  std::optional<std::size_t> test_threads;  // none: the processors available
};

// When a variable is read: by the entry before the arguments (process), by parse_settings
// together with the options it changes (command_line), or before a run's first case (run),
// in the table's order, the first invalid value ending the run.
enum class EnvPhase { process, command_line, run };

// Reads one variable of the process or run phase into `into`: `raw` is its value (absent when
// unset), `settings` what the command line gave. A value that is not accepted gives the
// message of the failure report that ends the process.
using EnvReader = std::optional<std::string> (*)(const std::optional<std::string>& raw, const RunSettings& settings,
                                                 EnvSettings& into);

// Reads one variable of the command-line phase into `settings`, which holds what the
// options and the steps of parse_settings before it gave; called by the step that reads the
// options the variable stands beside, at the moment it always has been. `raw` is its value
// (absent when unset). A value that is not accepted gives the message of the failure report
// that ends the process (the step gives it its position).
using CommandLineReader = std::optional<std::string> (*)(const std::optional<std::string>& raw,
                                                         RunSettings& settings);

// One variable: its name, the values it takes and its default as the manual shows them
// (tools/gen_docs writes the manual's term line of the variable from them), when it is read,
// and its reader, of the kind of its phase.
struct EnvSpec {
  std::string_view name;
  std::string_view values;
  std::string_view default_value;
  EnvPhase phase;
  EnvReader read = nullptr;                    // process and run
  CommandLineReader read_with_options = nullptr;  // command_line
};

namespace env_readers {
std::optional<std::string> backtrace(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into);
std::optional<std::string> test_threads(const std::optional<std::string>& raw, const RunSettings& settings,
                                        EnvSettings& into);
std::optional<std::string> child_timeout(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into);
std::optional<std::string> leak(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into);
std::optional<std::string> keep_sandbox(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into);
std::optional<std::string> timeout_signal(const std::optional<std::string>& raw, const RunSettings&,
                                          EnvSettings& into);
std::optional<std::string> slow_run(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into);

std::optional<std::string> enable_unstable(const std::optional<std::string>& raw, RunSettings& settings);
std::optional<std::string> no_capture(const std::optional<std::string>& raw, RunSettings& settings);
std::optional<std::string> shuffle(const std::optional<std::string>& raw, RunSettings& settings);
std::optional<std::string> shuffle_seed(const std::optional<std::string>& raw, RunSettings& settings);
std::optional<std::string> unit_time(const std::optional<std::string>& raw, RunSettings& settings);
std::optional<std::string> integration_time(const std::optional<std::string>& raw, RunSettings& settings);
std::optional<std::string> doctest_time(const std::optional<std::string>& raw, RunSettings& settings);
}  // namespace env_readers

// Every variable the runner reads, beside the table of options (options.hpp). The
// executable-path and runner-wrapper variables are read by the lookup of vrin for each case
// (suite/invocation.hpp), and the temporary-directory variables by io/temp_dir.hpp.
inline constexpr std::array<EnvSpec, 14> environment_table{{
    {"VCL_BACKTRACE", "0|1|full", "0", EnvPhase::process, env_readers::backtrace},
    {"VCL_ENABLE_UNSTABLE", "any value", "unset", EnvPhase::command_line, nullptr, env_readers::enable_unstable},
    {"VCL_TEST_NOCAPTURE", "0|any other value", "0", EnvPhase::command_line, nullptr, env_readers::no_capture},
    {"VCL_TEST_SHUFFLE", "0|any other value", "0", EnvPhase::command_line, nullptr, env_readers::shuffle},
    {"VCL_TEST_SHUFFLE_SEED", "N", "unset", EnvPhase::command_line, nullptr, env_readers::shuffle_seed},
    {"VCL_TEST_TIME_UNIT", "WARN,CRITICAL", "50,100", EnvPhase::command_line, nullptr, env_readers::unit_time},
    {"VCL_TEST_TIME_INTEGRATION", "WARN,CRITICAL", "500,1000", EnvPhase::command_line, nullptr,
     env_readers::integration_time},
    {"VCL_TEST_TIME_DOCTEST", "WARN,CRITICAL", "500,1000", EnvPhase::command_line, nullptr,
     env_readers::doctest_time},
    {"VCL_TEST_THREADS", "N", "the processors available", EnvPhase::run, env_readers::test_threads},
    {"VCL_CHILD_TIMEOUT", "0|1..1000000", "10", EnvPhase::run, env_readers::child_timeout},
    {"VCL_LEAK", "warn|fail|ignore", "warn", EnvPhase::run, env_readers::leak},
    {"VCL_KEEP_SANDBOX", "failed|all", "unset", EnvPhase::run, env_readers::keep_sandbox},
    {"VCL_TIMEOUT_SIGNAL", "TERM|INT|QUIT|HUP|USR1|USR2|KILL", "TERM", EnvPhase::run, env_readers::timeout_signal},
    {"VCL_SLOW_MS", "0|N", "1000", EnvPhase::run, env_readers::slow_run},
}};

// The row of a variable of the table, checked while compiling: a name the table does not
// have does not compile.
consteval const EnvSpec& env_row(std::string_view name) {
  for (const EnvSpec& spec : environment_table) {
    if (spec.name == name) return spec;
  }
  throw "no variable of this name in environment_table";
}

// The name of a variable of the table, checked while compiling: a name the table does not
// have does not compile.
consteval std::string_view env_variable(std::string_view name) {
  for (const EnvSpec& spec : environment_table) {
    if (spec.name == name) return spec.name;
  }
  throw "no variable of this name in environment_table";
}

inline constexpr std::string_view GATE_VARIABLE = env_variable("VCL_ENABLE_UNSTABLE");
inline constexpr std::string_view NOCAPTURE_VARIABLE = env_variable("VCL_TEST_NOCAPTURE");
inline constexpr std::string_view SHUFFLE_VARIABLE = env_variable("VCL_TEST_SHUFFLE");
inline constexpr std::string_view SEED_VARIABLE = env_variable("VCL_TEST_SHUFFLE_SEED");
inline constexpr std::string_view THREADS_VARIABLE = env_variable("VCL_TEST_THREADS");
inline constexpr std::string_view UNIT_TIME_VARIABLE = env_variable("VCL_TEST_TIME_UNIT");
inline constexpr std::string_view INTEGRATION_TIME_VARIABLE = env_variable("VCL_TEST_TIME_INTEGRATION");
inline constexpr std::string_view DOCTEST_TIME_VARIABLE = env_variable("VCL_TEST_TIME_DOCTEST");

// The variables of `phase` read into `into`, in table order; the first value not accepted
// ends the reading with the failure that reports it.
// The failure names `where`, the caller's position.
std::optional<FatalError> read_environment(EnvPhase phase, const EnvLookup& env, const RunSettings& settings,
                                           EnvSettings& into,
                                           std::source_location where = std::source_location::current());

// `args[0]` is the program path (shown by the help). Arguments are valid UTF-8 here; the
// entry rejects others before parsing.
ParseOutcome parse_settings(std::span<const std::string> args, const EnvLookup& env);

}  // namespace runner
