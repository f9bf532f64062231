#include "runner/settings.hpp"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "runner/number.hpp"
#include "text/utf8.hpp"

// The variables the runner reads beside the command line, one reader each.
namespace runner {

EnvLookup process_env_lookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

namespace {

// "NAME is `VALUE`", VALUE decoded with U+FFFD for each invalid sequence: the head of the
// messages of the run's variables.
std::string shown_value(std::string_view name, std::string_view value) {
  return std::string(name) + " is `" + text::decode_lossy(value) + "`";
}

constexpr std::uint64_t MAX_CHILD_TIMEOUT = 1000000;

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
