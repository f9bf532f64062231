#pragma once
// The runner's command line and environment, parsed into RunSettings.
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

#include "io/result.hpp"
#include "suite/case_record.hpp"
#include "suite/rerun.hpp"

namespace runner {

// Names of the variables the runner reads.
inline constexpr std::string_view GATE_VARIABLE = "VCL_ENABLE_UNSTABLE";
inline constexpr std::string_view NOCAPTURE_VARIABLE = "VCL_TEST_NOCAPTURE";
inline constexpr std::string_view SHUFFLE_VARIABLE = "VCL_TEST_SHUFFLE";
inline constexpr std::string_view SEED_VARIABLE = "VCL_TEST_SHUFFLE_SEED";
inline constexpr std::string_view THREADS_VARIABLE = "VCL_TEST_THREADS";
inline constexpr std::string_view UNIT_TIME_VARIABLE = "VCL_TEST_TIME_UNIT";
inline constexpr std::string_view INTEGRATION_TIME_VARIABLE = "VCL_TEST_TIME_INTEGRATION";
inline constexpr std::string_view DOCTEST_TIME_VARIABLE = "VCL_TEST_TIME_DOCTEST";
inline constexpr std::string_view KEEP_SANDBOX_VARIABLE = "VCL_KEEP_SANDBOX";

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

// Reads a variable; absent when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env_lookup();

// `args[0]` is the program path (shown by the help). Arguments are valid UTF-8 here; the
// entry rejects others before parsing.
ParseOutcome parse_settings(std::span<const std::string> args, const EnvLookup& env);

// The help, exactly as printed for `program` ("..." when there were no arguments at all).
std::string help_text(std::string_view program);

// Which sandboxes a run keeps, from the raw value of VCL_KEEP_SANDBOX (`value` as getenv
// returns it; null when the variable is unset): none when unset, and exactly "failed" or
// "all". Any other value, the empty one included, is the message of a failure report:
// "VCL_KEEP_SANDBOX is `VALUE`, should be `failed` or `all`.", VALUE decoded as UTF-8 with
// U+FFFD for each invalid sequence.
io::Result<suite::KeepSandboxes, std::string> read_keep_sandbox(const char* value);

// Optional "+", then ASCII digits, no overflow. The error is one of "cannot parse integer
// from empty string", "invalid digit found in string", "number too large to fit in target type".
std::variant<std::uint64_t, std::string_view> parse_number(std::string_view text);

}  // namespace runner
