// The runner's command line and variables on arbitrary input: parsing never crashes, every
// message is valid UTF-8 (a short option run is never cut inside a character), and the
// settings it accepts keep their invariants. Fields are NUL-separated; a field "NAME=value"
// that names one of the runner's variables sets it, every other field is an argument.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fields.hpp"
#include "runner/number.hpp"
#include "runner/settings.hpp"
#include "text/utf8.hpp"

namespace {

constexpr std::string_view VARIABLES[] = {
    runner::GATE_VARIABLE,     runner::NOCAPTURE_VARIABLE, runner::SHUFFLE_VARIABLE,
    runner::SEED_VARIABLE,     runner::THREADS_VARIABLE,   runner::UNIT_TIME_VARIABLE,
    runner::INTEGRATION_TIME_VARIABLE, runner::DOCTEST_TIME_VARIABLE,
};

std::optional<std::string_view> variable_name(std::string_view field) {
  const std::size_t eq = field.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  for (const std::string_view name : VARIABLES) {
    if (field.substr(0, eq) == name) return name;
  }
  return std::nullopt;
}

bool holds(const runner::TimeThresholds& t) { return t.warn <= t.critical; }

void check_number(std::string_view text) {
  const auto parsed = runner::parse_number(text);
  if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
    if (*reason != "cannot parse integer from empty string" && *reason != "invalid digit found in string" &&
        *reason != "number too large to fit in target type") {
      __builtin_trap();
    }
    return;
  }
  // Accepted: an optional "+" and digits whose value prints back as those digits.
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (std::to_string(std::get<std::uint64_t>(parsed)) != digits) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"version_changelog"};
  std::map<std::string, std::string, std::less<>> variables;
  for (const std::string_view field : fuzz::split_fields(fuzz::as_text(data, size), 64)) {
    check_number(field);
    if (const std::optional<std::string_view> name = variable_name(field)) {
      // A variable that is not valid UTF-8 reads as unset, as the process lookup makes it.
      const std::string_view value = field.substr(name->size() + 1);
      if (text::is_valid_utf8(value)) variables[std::string(*name)] = std::string(value);
    } else {
      // The entry refuses arguments that are not valid UTF-8 before parsing.
      args.push_back(text::decode_lossy(field));
    }
  }
  const runner::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };

  const runner::ParseOutcome outcome = runner::parse_settings(args, env);
  if (const auto* help = std::get_if<runner::HelpRequested>(&outcome)) {
    if (help->text.empty() || !text::is_valid_utf8(help->text)) __builtin_trap();
  } else if (const auto* error = std::get_if<runner::CliError>(&outcome)) {
    if (error->message.empty() || !text::is_valid_utf8(error->message)) __builtin_trap();
  } else if (const auto* fatal = std::get_if<runner::FatalError>(&outcome)) {
    if (fatal->message.empty() || !text::is_valid_utf8(fatal->message)) __builtin_trap();
  } else {
    const auto& settings = std::get<runner::RunSettings>(outcome);
    if (settings.test_threads && *settings.test_threads == 0) __builtin_trap();
    if (settings.shuffle_seed && !settings.shuffle) __builtin_trap();
    if (settings.time_options) {
      const runner::TimeOptions& t = *settings.time_options;
      if (!holds(t.unit) || !holds(t.integration) || !holds(t.doc_example)) __builtin_trap();
    }
  }
  return 0;
}
