#include "runner/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>

#include "io/os.hpp"
#include "proc/signal_numbers.hpp"
#include "runner/number.hpp"
#include "text/render.hpp"
#include "text/utf8.hpp"

// The variables the runner reads beside the command line, one reader each.
namespace runner {

EnvLookup process_env_lookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    return io::env_value(key.c_str());
  };
}

namespace {

// "NAME is `VALUE`", VALUE decoded with U+FFFD for each invalid sequence: the head of the
// messages of the run's variables.
std::string shown_value(std::string_view name, std::string_view value) {
  return std::string(name) + " is `" + text::decode_lossy(value) + "`";
}

constexpr std::uint64_t MAX_CHILD_TIMEOUT = 1000000;

// The value of a variable of the command-line phase: one that is not valid UTF-8 counts as
// unset.
std::optional<std::string_view> text_of(const std::optional<std::string>& raw) {
  if (!raw || !text::is_valid_utf8(*raw)) return std::nullopt;
  return std::string_view(*raw);
}

// A switch is on for any value but exactly "0".
bool switched_on(const std::optional<std::string>& raw) {
  const std::optional<std::string_view> value = text_of(raw);
  return value && *value != "0";
}

// One threshold variable, WARN,CRITICAL in milliseconds; an unset one keeps `thresholds` as
// they are.
std::optional<std::string> read_thresholds(std::string_view name, const std::optional<std::string>& raw,
                                           TimeThresholds& thresholds) {
  const std::optional<std::string_view> value = text_of(raw);
  if (!value) return std::nullopt;
  const std::size_t comma = value->find(',');
  if (comma == std::string_view::npos) {
    return text::render("Duration variable {} expected to have 2 numbers separated by comma, but got {}", name,
                        *value);
  }
  const std::string_view parts[2] = {value->substr(0, comma), value->substr(comma + 1)};
  std::uint64_t millis[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const auto parsed = parse_number(parts[i]);
    if (!std::holds_alternative<std::uint64_t>(parsed)) {
      return text::render("Duration value in variable {} is expected to be a number, but got {}", name, parts[i]);
    }
    millis[i] = std::get<std::uint64_t>(parsed);
  }
  if (millis[0] > millis[1]) return std::string("Test execution warn time should be less or equal to the critical time");
  thresholds = TimeThresholds{to_millis(millis[0]), to_millis(millis[1])};
  return std::nullopt;
}

// The thresholds of the time options read so far: the step creates them before it reads
// the variables.
TimeOptions& time_options(RunSettings& settings) {
  if (!settings.time_options) settings.time_options.emplace();
  return *settings.time_options;
}

}  // namespace

namespace env_readers {

// Absent or "0" is off, "full" is full, any other value (the empty one and bytes that are
// not UTF-8 included) is short.
std::optional<std::string> backtrace(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into) {
  if (!raw || *raw == "0") {
    into.backtrace = suite::BacktraceStyle::off;
  } else {
    into.backtrace = *raw == "full" ? suite::BacktraceStyle::full : suite::BacktraceStyle::short_form;
  }
  return std::nullopt;
}

// Read only when --test-threads is absent: the option wins, whatever the variable holds.
std::optional<std::string> test_threads(const std::optional<std::string>& raw, const RunSettings& settings,
                                        EnvSettings& into) {
  if (settings.test_threads || !raw || !text::is_valid_utf8(*raw)) return std::nullopt;
  const auto number = parse_number(*raw);
  if (const auto* count = std::get_if<std::uint64_t>(&number); count != nullptr && *count > 0) {
    into.test_threads = static_cast<std::size_t>(*count);
    return std::nullopt;
  }
  return std::string(THREADS_VARIABLE) + " is `" + *raw + "`, should be a positive integer.";
}

// Whole seconds in ASCII digits only, leading zeros allowed: 0 for no limit, else 1 to
// 1000000. Read raw: a value that is not UTF-8 must fail, never count as unset and so mean
// the default.
std::optional<std::string> child_timeout(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into) {
  if (!raw) return std::nullopt;
  const std::string_view digits(*raw);
  // from_chars takes ASCII digits only: no sign, no space, no point; a number too large
  // for 64 bits is an error too.
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error == std::errc() && end == digits.data() + digits.size() && seconds <= MAX_CHILD_TIMEOUT) {
    into.child_timeout = seconds == 0 ? std::nullopt : std::optional(std::chrono::seconds(seconds));
    return std::nullopt;
  }
  const std::string shown = shown_value(env_variable("VCL_CHILD_TIMEOUT"), digits);
  // A number that is only too large says where the range ends.
  const bool only_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (only_digits) return shown + ", should be a positive integer of at most " + std::to_string(MAX_CHILD_TIMEOUT) + ".";
  return shown + ", should be a positive integer.";
}

std::optional<std::string> leak(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into) {
  if (!raw) return std::nullopt;
  constexpr std::pair<std::string_view, proc::LeakMode> MODES[] = {
      {"warn", proc::LeakMode::warn}, {"fail", proc::LeakMode::fail}, {"ignore", proc::LeakMode::ignore}};
  for (const auto& [text, mode] : MODES) {
    if (*raw == text) {
      into.leak = mode;
      return std::nullopt;
    }
  }
  return shown_value(env_variable("VCL_LEAK"), *raw) + ", should be `warn`, `fail` or `ignore`.";
}

// Exactly "failed" or "all"; only an unset variable means that nothing is kept, so the empty
// value and bytes that are not UTF-8 fail.
std::optional<std::string> keep_sandbox(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into) {
  if (!raw) return std::nullopt;
  if (*raw == "failed") {
    into.keep = suite::KeepSandboxes::failed;
  } else if (*raw == "all") {
    into.keep = suite::KeepSandboxes::all;
  } else {
    return shown_value(env_variable("VCL_KEEP_SANDBOX"), *raw) + ", should be `failed` or `all`.";
  }
  return std::nullopt;
}

// One of the names below, exactly: at its time limit a run of vrin gets that signal first, so
// that a vrin can say where it hung (INT gives a Python or Ruby traceback, QUIT a Go goroutine
// dump) before SIGKILL ends its tree a grace later.
std::optional<std::string> timeout_signal(const std::optional<std::string>& raw, const RunSettings&,
                                          EnvSettings& into) {
  if (!raw) return std::nullopt;
  constexpr std::pair<std::string_view, int> SIGNALS[] = {{"TERM", SIGTERM}, {"INT", SIGINT},   {"QUIT", SIGQUIT},
                                                          {"HUP", SIGHUP},   {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
                                                          {"KILL", SIGKILL}};
  for (const auto& [name, number] : SIGNALS) {
    if (*raw == name) {
      into.timeout_signal = number;
      return std::nullopt;
    }
  }
  return shown_value(env_variable("VCL_TIMEOUT_SIGNAL"), *raw) +
         ", should be `TERM`, `INT`, `QUIT`, `HUP`, `USR1`, `USR2` or `KILL`.";
}

// Milliseconds in ASCII digits only, leading zeros allowed; 0 turns the notice off. Read
// raw, as VCL_CHILD_TIMEOUT is.
std::optional<std::string> slow_run(const std::optional<std::string>& raw, const RunSettings&, EnvSettings& into) {
  if (!raw) return std::nullopt;
  const std::string_view digits(*raw);
  std::uint64_t millis = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
  if (error == std::errc() && end == digits.data() + digits.size()) {
    into.slow_run = millis == 0 ? std::nullopt : std::optional(to_millis(millis));
    return std::nullopt;
  }
  return shown_value(env_variable("VCL_SLOW_MS"), digits) + ", should be a number of milliseconds, 0 for no notice.";
}

// Set with any value (the empty one included) that is valid UTF-8: the unstable options may
// be allowed, which -Z unstable-options then does.
std::optional<std::string> enable_unstable(const std::optional<std::string>& raw, RunSettings& settings) {
  settings.experimental = text_of(raw).has_value();
  return std::nullopt;
}

std::optional<std::string> no_capture(const std::optional<std::string>& raw, RunSettings& settings) {
  if (switched_on(raw)) settings.no_capture = true;
  return std::nullopt;
}

std::optional<std::string> shuffle(const std::optional<std::string>& raw, RunSettings& settings) {
  if (switched_on(raw)) settings.shuffle = true;
  return std::nullopt;
}

// An unsigned 64-bit decimal integer.
std::optional<std::string> shuffle_seed(const std::optional<std::string>& raw, RunSettings& settings) {
  const std::optional<std::string_view> value = text_of(raw);
  if (!value) return std::nullopt;
  const auto parsed = parse_number(*value);
  if (!std::holds_alternative<std::uint64_t>(parsed)) {
    return text::render("{} is `{}`, should be a number.", env_variable("VCL_TEST_SHUFFLE_SEED"), *value);
  }
  settings.shuffle_seed = std::get<std::uint64_t>(parsed);
  return std::nullopt;
}

std::optional<std::string> unit_time(const std::optional<std::string>& raw, RunSettings& settings) {
  return read_thresholds(env_variable("VCL_TEST_TIME_UNIT"), raw, time_options(settings).unit);
}
std::optional<std::string> integration_time(const std::optional<std::string>& raw, RunSettings& settings) {
  return read_thresholds(env_variable("VCL_TEST_TIME_INTEGRATION"), raw, time_options(settings).integration);
}
std::optional<std::string> doctest_time(const std::optional<std::string>& raw, RunSettings& settings) {
  return read_thresholds(env_variable("VCL_TEST_TIME_DOCTEST"), raw, time_options(settings).doc_example);
}

}  // namespace env_readers

std::optional<FatalError> read_environment(EnvPhase phase, const EnvLookup& env, const RunSettings& settings,
                                           EnvSettings& into, std::source_location where) {
  for (const EnvSpec& spec : environment_table) {
    if (spec.phase != phase || spec.read == nullptr) continue;
    if (std::optional<std::string> message = spec.read(env(spec.name), settings, into)) {
      return FatalError{std::move(*message), where};
    }
  }
  return std::nullopt;
}

}  // namespace runner
