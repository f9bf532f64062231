#include "runner/settings.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "runner/options.hpp"
#include "text/render.hpp"
#include "text/utf8.hpp"

namespace runner {

const TimeThresholds& TimeOptions::for_kind(suite::CaseKind kind) const {
  switch (kind) {
    case suite::CaseKind::unit:
      return unit;
    case suite::CaseKind::doc_example:
      return doc_example;
    case suite::CaseKind::integration:
      break;
  }
  return integration;
}

EnvLookup process_env_lookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    std::string result(value);
    // A value that is not valid UTF-8 counts as unset, like an absent variable.
    if (!text::is_valid_utf8(result)) return std::nullopt;
    return result;
  };
}

namespace {

using options::Arity;
using options::index_of;
using options::option_table;

// What the argument scan found: every value (an empty one for a flag) per option, by
// position in option_table, and the free arguments in order.
struct Matches {
  std::array<std::vector<std::string>, option_table.size()> values;
  std::vector<std::string> free;

  bool has(std::string_view long_name) const { return !values[index_of(long_name)].empty(); }
  const std::string* value(std::size_t index) const {
    return values[index].empty() ? nullptr : &values[index].front();
  }
  const std::string* value(std::string_view long_name) const { return value(index_of(long_name)); }
};

std::string quoted_name(std::string_view name) { return text::render("'{}'", name); }

CliError unrecognized(std::string_view name) {
  return {"Unrecognized option: " + quoted_name(name)};
}
CliError argument_missing(std::string_view name) {
  return {text::render("Argument to option {} missing", quoted_name(name))};
}
CliError argument_not_expected(std::string_view name) {
  return {text::render("Option {} does not take an argument", quoted_name(name))};
}
CliError given_twice(std::string_view name) {
  return {text::render("Option {} given more than once", quoted_name(name))};
}
CliError nightly_only_flag(std::string_view name) {
  return {text::render(
      "The \"{}\" flag is only accepted on the nightly compiler with -Z unstable-options", name)};
}

// Bytes in the UTF-8 character that starts with `lead`; arguments are valid UTF-8 here, so
// the lead byte alone tells.
std::size_t char_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0x80U) return 1;
  if (b >= 0xF0U) return 4;
  if (b >= 0xE0U) return 3;
  return 2;
}

std::optional<std::size_t> find_spelling(std::string_view name) {
  if (!name.empty() && char_length(name.front()) == name.size()) return options::find_short(name);
  return options::find_long(name);
}

std::variant<Matches, CliError> scan(std::span<const std::string> args) {
  Matches found;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      found.free.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      const auto index = find_spelling(name);
      if (!index) return unrecognized(name);
      if (option_table[*index].arity == Arity::flag) {
        if (eq != std::string_view::npos) return argument_not_expected(name);
        found.values[*index].emplace_back();
      } else if (eq != std::string_view::npos) {
        found.values[*index].emplace_back(body.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        found.values[*index].push_back(args[++i]);
      } else {
        return argument_missing(name);
      }
      continue;
    }
    // A run of short options; a letter that takes a value takes the rest of the argument,
    // or the next argument when nothing follows it.
    const std::string_view run = std::string_view(arg).substr(1);
    for (std::size_t pos = 0; pos < run.size();) {
      const std::string_view letter = run.substr(pos, char_length(run[pos]));
      pos += letter.size();
      const auto index = options::find_short(letter);
      if (!index) return unrecognized(letter);
      if (option_table[*index].arity == Arity::flag) {
        found.values[*index].emplace_back();
        continue;
      }
      if (pos < run.size()) {
        found.values[*index].emplace_back(run.substr(pos));
      } else if (i + 1 < args.size()) {
        found.values[*index].push_back(args[++i]);
      } else {
        return argument_missing(letter);
      }
      break;
    }
  }
  // Repetition is judged once the whole line is read, in the order of the option table.
  for (std::size_t index = 0; index < option_table.size(); ++index) {
    const options::OptionSpec& spec = option_table[index];
    if (spec.arity == Arity::repeatable || found.values[index].size() < 2) continue;
    if (!spec.long_name.empty()) return given_twice(spec.long_name);
    return given_twice(std::string_view(&spec.short_name, 1));
  }
  return found;
}

bool is_set(const EnvLookup& env, std::string_view name) { return env(name).has_value(); }

// A switch variable is on for any value but exactly "0".
bool switched_on(const EnvLookup& env, std::string_view name) {
  const std::optional<std::string> value = env(name);
  return value && *value != "0";
}

std::chrono::milliseconds to_millis(std::uint64_t value) {
  // Larger values than the clock type holds are "never reached" either way.
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(value < max ? value : max));
}

// One threshold variable; an unset one keeps `thresholds` as they are.
std::optional<FatalError> read_thresholds(const EnvLookup& env, std::string_view name,
                                          TimeThresholds& thresholds) {
  const std::optional<std::string> value = env(name);
  if (!value) return std::nullopt;
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return FatalError{
        text::render("Duration variable {} expected to have 2 numbers separated by comma, but got {}",
                     name, *value),
        std::source_location::current()};
  }
  const std::string_view parts[2] = {std::string_view(*value).substr(0, comma),
                                     std::string_view(*value).substr(comma + 1)};
  std::uint64_t millis[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const auto parsed = parse_number(parts[i]);
    if (!std::holds_alternative<std::uint64_t>(parsed)) {
      return FatalError{
          text::render("Duration value in variable {} is expected to be a number, but got {}", name,
                       parts[i]),
          std::source_location::current()};
    }
    millis[i] = std::get<std::uint64_t>(parsed);
  }
  if (millis[0] > millis[1]) {
    return FatalError{"Test execution warn time should be less or equal to the critical time",
                      std::source_location::current()};
  }
  thresholds = TimeThresholds{to_millis(millis[0]), to_millis(millis[1])};
  return std::nullopt;
}

ParseOutcome validate(const Matches& found, const EnvLookup& env) {
  RunSettings settings;

  if (const std::string* z = found.value(options::z_index)) {
    if (!is_set(env, GATE_VARIABLE)) {
      return CliError{"the option `Z` is only accepted on the nightly compiler"};
    }
    if (*z != "unstable-options") return CliError{"Unrecognized option to `Z`"};
    settings.experimental = true;
  }

  for (const std::string_view flag :
       {"force-run-in-process", "exclude-should-panic", "fail-fast", "report-time", "ensure-time"}) {
    if (found.has(flag) && !settings.experimental) return nightly_only_flag(flag);
  }
  settings.force_run_in_process = found.has("force-run-in-process");
  settings.exclude_should_fail = found.has("exclude-should-panic");
  settings.fail_fast = found.has("fail-fast");

  if (found.has("report-time") || found.has("ensure-time")) {
    TimeOptions time;
    time.enforce = found.has("ensure-time");
    if (auto error = read_thresholds(env, UNIT_TIME_VARIABLE, time.unit)) return *std::move(error);
    if (auto error = read_thresholds(env, INTEGRATION_TIME_VARIABLE, time.integration)) {
      return *std::move(error);
    }
    if (auto error = read_thresholds(env, DOCTEST_TIME_VARIABLE, time.doc_example)) {
      return *std::move(error);
    }
    settings.time_options = time;
  }

  if (found.has("shuffle")) {
    if (!settings.experimental) return nightly_only_flag("shuffle");
    settings.shuffle = true;
  } else if (settings.experimental) {
    settings.shuffle = switched_on(env, SHUFFLE_VARIABLE);
  }

  if (const std::string* seed = found.value("shuffle-seed")) {
    if (!settings.experimental) {
      return CliError{
          "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options"};
    }
    const auto parsed = parse_number(*seed);
    if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
      return CliError{text::render("argument for --shuffle-seed must be a number (error: {})", *reason)};
    }
    settings.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (settings.experimental) {
    if (const std::optional<std::string> value = env(SEED_VARIABLE)) {
      const auto parsed = parse_number(*value);
      if (!std::holds_alternative<std::uint64_t>(parsed)) {
        return FatalError{text::render("{} is `{}`, should be a number.", SEED_VARIABLE, *value),
                          std::source_location::current()};
      }
      settings.shuffle_seed = std::get<std::uint64_t>(parsed);
    }
  }
  // A seed asks for an order of its own, so it shuffles even without --shuffle.
  if (settings.shuffle_seed) settings.shuffle = true;

  if (found.has("include-ignored") && found.has("ignored")) {
    return CliError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (found.has("include-ignored")) settings.ignored = IgnoredMode::include;
  if (found.has("ignored")) settings.ignored = IgnoredMode::only;

  if (const std::string* threads = found.value("test-threads")) {
    const auto parsed = parse_number(*threads);
    if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
      return CliError{
          text::render("argument for --test-threads must be a number > 0 (error: {})", *reason)};
    }
    const std::uint64_t count = std::get<std::uint64_t>(parsed);
    if (count == 0) return CliError{"argument for --test-threads must not be 0"};
    settings.test_threads = static_cast<std::size_t>(count);
  }

  if (const std::string* color = found.value("color")) {
    if (*color == "auto") {
      settings.color = ColorChoice::automatic;
    } else if (*color == "always") {
      settings.color = ColorChoice::always;
    } else if (*color == "never") {
      settings.color = ColorChoice::never;
    } else {
      return CliError{
          text::render("argument for --color must be auto, always, or never (was {})", *color)};
    }
  }

  if (const std::string* format = found.value("format")) {
    if (*format == "pretty") {
      settings.format = Format::pretty;
    } else if (*format == "terse") {
      settings.format = Format::terse;
    } else if (*format == "json" || *format == "junit") {
      if (!settings.experimental) {
        return CliError{text::render(
            "The \"{}\" format is only accepted on the nightly compiler with -Z unstable-options",
            *format)};
      }
      settings.format = *format == "json" ? Format::json : Format::junit;
    } else {
      return CliError{text::render(
          "argument for --format must be pretty, terse, json or junit (was {})", *format)};
    }
  } else if (found.has("quiet")) {
    settings.format = Format::terse;
  }

  settings.list = found.has("list");
  settings.filters = found.free;
  settings.exact = found.has("exact");
  settings.skip = found.values[index_of("skip")];
  settings.run_benchmarks = found.has("bench");
  settings.run_tests = !settings.run_benchmarks || found.has("test");
  if (const std::string* path = found.value("logfile")) settings.logfile = *path;
  if (found.has("no-capture") || found.has("nocapture")) {
    settings.no_capture = true;
  } else {
    settings.no_capture = switched_on(env, NOCAPTURE_VARIABLE);
  }
  settings.show_output = found.has("show-output");
  return settings;
}

}  // namespace

ParseOutcome parse_settings(std::span<const std::string> args, const EnvLookup& env) {
  auto scanned = scan(args);
  if (auto* error = std::get_if<CliError>(&scanned)) return std::move(*error);
  const Matches& found = std::get<Matches>(scanned);
  if (found.has("help")) return HelpRequested{help_text(args.empty() ? "..." : args.front())};
  return validate(found, env);
}

}  // namespace runner
