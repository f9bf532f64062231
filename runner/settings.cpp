#include "runner/settings.hpp"

#include <array>
#include <string>
#include <utility>

#include "runner/help.hpp"
#include "runner/number.hpp"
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

namespace {

// A variable whose value must be text: one that is not valid UTF-8 counts as unset, like an
// absent variable.
std::optional<std::string> text_value(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

using options::Arity;
using options::option_table;

// What the argument scan found: every value (an empty one for a flag) per option, by
// position in option_table, and the free arguments in order.
struct Matches {
  std::array<std::vector<std::string>, option_table.size()> values;
  std::vector<std::string> free;

  bool has(options::Name name) const { return !values[name.index()].empty(); }
  const std::string* value(options::Name name) const {
    const std::vector<std::string>& given = values[name.index()];
    return given.empty() ? nullptr : &given.front();
  }
  const std::vector<std::string>& all(options::Name name) const { return values[name.index()]; }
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
CliError nightly_only(std::string_view name, options::Gate gate) {
  return {text::render("The \"{}\" {} is only accepted on the nightly compiler with -Z unstable-options", name,
                       gate == options::Gate::option ? "option" : "flag")};
}

// The first character of `text` (valid UTF-8 here), as a view into it.
std::string_view first_char(std::string_view text) { return text.substr(0, text::decode_one(text).length); }

// A long spelling of one character is looked up as a letter first ("--q" is -q).
std::optional<std::size_t> find_spelling(std::string_view name) {
  if (!name.empty() && first_char(name).size() == name.size()) return options::find_short(name);
  return options::find_long(name);
}

// Reads the command line left to right into Matches: long options, runs of short ones,
// free arguments, "--" ending the options.
class Scanner {
 public:
  explicit Scanner(std::span<const std::string> args) : args_(args) {}

  std::variant<Matches, CliError> scan() {
    bool options_ended = false;
    for (next_ = 1; next_ < args_.size();) {
      const std::string& arg = args_[next_++];
      std::optional<CliError> error;
      if (options_ended || arg.size() < 2 || arg.front() != '-') {
        found_.free.push_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg[1] == '-') {
        error = long_option(std::string_view(arg).substr(2));
      } else {
        error = short_run(std::string_view(arg).substr(1));
      }
      if (error) return *std::move(error);
    }
    if (auto error = repetition()) return *std::move(error);
    return std::move(found_);
  }

 private:
  // "name", "name=value", or "name" followed by its value as the next argument.
  std::optional<CliError> long_option(std::string_view body) {
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const auto index = find_spelling(name);
    if (!index) return unrecognized(name);
    if (option_table[*index].arity == Arity::flag) {
      if (eq != std::string_view::npos) return argument_not_expected(name);
      found_.values[*index].emplace_back();
      return std::nullopt;
    }
    if (eq != std::string_view::npos) {
      found_.values[*index].emplace_back(body.substr(eq + 1));
      return std::nullopt;
    }
    return value_from_next(*index, name);
  }

  // A run of short options; a letter that takes a value takes the rest of the argument, or
  // the next argument when nothing follows it.
  std::optional<CliError> short_run(std::string_view run) {
    while (!run.empty()) {
      const std::string_view letter = first_char(run);
      run.remove_prefix(letter.size());
      const auto index = options::find_short(letter);
      if (!index) return unrecognized(letter);
      if (option_table[*index].arity == Arity::flag) {
        found_.values[*index].emplace_back();
        continue;
      }
      if (run.empty()) return value_from_next(*index, letter);
      found_.values[*index].emplace_back(run);
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<CliError> value_from_next(std::size_t index, std::string_view spelled) {
    if (next_ >= args_.size()) return argument_missing(spelled);
    found_.values[index].push_back(args_[next_++]);
    return std::nullopt;
  }

  // Judged once the whole line is read, in the order of the option table.
  std::optional<CliError> repetition() const {
    for (std::size_t index = 0; index < option_table.size(); ++index) {
      const options::OptionSpec& spec = option_table[index];
      if (spec.arity == Arity::repeatable || found_.values[index].size() < 2) continue;
      if (!spec.long_name.empty()) return given_twice(spec.long_name);
      return given_twice(std::string_view(&spec.short_name, 1));
    }
    return std::nullopt;
  }

  std::span<const std::string> args_;
  std::size_t next_ = 1;
  Matches found_;
};

bool is_set(const EnvLookup& env, std::string_view name) { return text_value(env, name).has_value(); }

// A switch variable is on for any value but exactly "0".
bool switched_on(const EnvLookup& env, std::string_view name) {
  const std::optional<std::string> value = text_value(env, name);
  return value && *value != "0";
}

// One threshold variable; an unset one keeps `thresholds` as they are.
std::optional<FatalError> read_thresholds(const EnvLookup& env, std::string_view name,
                                          TimeThresholds& thresholds) {
  const std::optional<std::string> value = text_value(env, name);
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

// A problem a step of validation found: a command-line error or a failure report.
using Problem = std::variant<CliError, FatalError>;
using StepResult = std::optional<Problem>;

StepResult read_unstable_gate(const Matches& found, const EnvLookup& env, RunSettings& settings) {
  const std::string* z = found.value("Z");
  if (z == nullptr) return std::nullopt;
  if (!is_set(env, GATE_VARIABLE)) return CliError{"the option `Z` is only accepted on the nightly compiler"};
  if (*z != "unstable-options") return CliError{"Unrecognized option to `Z`"};
  settings.experimental = true;
  return std::nullopt;
}

// Options of the gate column are refused without -Z unstable-options, in table order.
StepResult refuse_gated_options(const Matches& found, const EnvLookup&, RunSettings& settings) {
  if (settings.experimental) return std::nullopt;
  for (std::size_t index = 0; index < option_table.size(); ++index) {
    const options::OptionSpec& spec = option_table[index];
    if (spec.gate != options::Gate::none && !found.values[index].empty()) {
      return nightly_only(spec.long_name, spec.gate);
    }
  }
  return std::nullopt;
}

StepResult read_plain_flags(const Matches& found, const EnvLookup& env, RunSettings& settings) {
  settings.force_run_in_process = found.has("force-run-in-process");
  settings.exclude_should_fail = found.has("exclude-should-panic");
  settings.fail_fast = found.has("fail-fast");
  settings.list = found.has("list");
  settings.filters = found.free;
  settings.exact = found.has("exact");
  settings.skip = found.all("skip");
  settings.run_benchmarks = found.has("bench");
  settings.run_tests = !settings.run_benchmarks || found.has("test");
  if (const std::string* path = found.value("logfile")) settings.logfile = *path;
  settings.no_capture = found.has("no-capture") || found.has("nocapture") || switched_on(env, NOCAPTURE_VARIABLE);
  settings.show_output = found.has("show-output");
  return std::nullopt;
}

StepResult read_time_options(const Matches& found, const EnvLookup& env, RunSettings& settings) {
  if (!found.has("report-time") && !found.has("ensure-time")) return std::nullopt;
  TimeOptions time;
  time.enforce = found.has("ensure-time");
  for (const auto& [variable, thresholds] : {std::pair{UNIT_TIME_VARIABLE, &time.unit},
                                             std::pair{INTEGRATION_TIME_VARIABLE, &time.integration},
                                             std::pair{DOCTEST_TIME_VARIABLE, &time.doc_example}}) {
    if (auto error = read_thresholds(env, variable, *thresholds)) return *std::move(error);
  }
  settings.time_options = time;
  return std::nullopt;
}

StepResult read_shuffle(const Matches& found, const EnvLookup& env, RunSettings& settings) {
  settings.shuffle = found.has("shuffle") || (settings.experimental && switched_on(env, SHUFFLE_VARIABLE));
  if (const std::string* seed = found.value("shuffle-seed")) {
    const auto parsed = parse_number(*seed);
    if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
      return CliError{text::render("argument for --shuffle-seed must be a number (error: {})", *reason)};
    }
    settings.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (settings.experimental) {
    if (const std::optional<std::string> value = text_value(env, SEED_VARIABLE)) {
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
  return std::nullopt;
}

StepResult read_ignored_mode(const Matches& found, const EnvLookup&, RunSettings& settings) {
  if (found.has("include-ignored") && found.has("ignored")) {
    return CliError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (found.has("include-ignored")) settings.ignored = IgnoredMode::include;
  if (found.has("ignored")) settings.ignored = IgnoredMode::only;
  return std::nullopt;
}

StepResult read_test_threads(const Matches& found, const EnvLookup&, RunSettings& settings) {
  const std::string* threads = found.value("test-threads");
  if (threads == nullptr) return std::nullopt;
  const auto parsed = parse_number(*threads);
  if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
    return CliError{text::render("argument for --test-threads must be a number > 0 (error: {})", *reason)};
  }
  const std::uint64_t count = std::get<std::uint64_t>(parsed);
  if (count == 0) return CliError{"argument for --test-threads must not be 0"};
  settings.test_threads = static_cast<std::size_t>(count);
  return std::nullopt;
}

// A value of --color or --format: its text, and what it sets.
template <typename T>
struct ValueRow {
  std::string_view text;
  T value;
  bool gated = false;  // needs -Z unstable-options
};

constexpr ValueRow<ColorChoice> COLOR_VALUES[] = {
    {"auto", ColorChoice::automatic}, {"always", ColorChoice::always}, {"never", ColorChoice::never}};

constexpr ValueRow<Format> FORMAT_VALUES[] = {
    {"pretty", Format::pretty}, {"terse", Format::terse}, {"json", Format::json, true}, {"junit", Format::junit, true}};

template <typename T, std::size_t N>
const ValueRow<T>* find_value(const ValueRow<T> (&rows)[N], std::string_view text) {
  for (const ValueRow<T>& row : rows) {
    if (row.text == text) return &row;
  }
  return nullptr;
}

StepResult read_color(const Matches& found, const EnvLookup&, RunSettings& settings) {
  const std::string* color = found.value("color");
  if (color == nullptr) return std::nullopt;
  const ValueRow<ColorChoice>* row = find_value(COLOR_VALUES, *color);
  if (row == nullptr) {
    return CliError{text::render("argument for --color must be auto, always, or never (was {})", *color)};
  }
  settings.color = row->value;
  return std::nullopt;
}

StepResult read_format(const Matches& found, const EnvLookup&, RunSettings& settings) {
  const std::string* format = found.value("format");
  if (format == nullptr) {
    if (found.has("quiet")) settings.format = Format::terse;
    return std::nullopt;
  }
  const ValueRow<Format>* row = find_value(FORMAT_VALUES, *format);
  if (row == nullptr) {
    return CliError{text::render("argument for --format must be pretty, terse, json or junit (was {})", *format)};
  }
  if (row->gated && !settings.experimental) {
    return CliError{text::render(
        "The \"{}\" format is only accepted on the nightly compiler with -Z unstable-options", *format)};
  }
  settings.format = row->value;
  return std::nullopt;
}

// The steps of validation, in the order their errors take precedence.
using Step = StepResult (*)(const Matches&, const EnvLookup&, RunSettings&);
constexpr Step VALIDATION_STEPS[] = {
    read_unstable_gate, refuse_gated_options, read_time_options, read_shuffle,     read_ignored_mode,
    read_test_threads,  read_color,           read_format,       read_plain_flags,
};

ParseOutcome validate(const Matches& found, const EnvLookup& env) {
  RunSettings settings;
  for (const Step step : VALIDATION_STEPS) {
    if (StepResult problem = step(found, env, settings)) {
      return std::visit([](auto&& p) -> ParseOutcome { return std::move(p); }, std::move(*problem));
    }
  }
  return settings;
}

}  // namespace

ParseOutcome parse_settings(std::span<const std::string> args, const EnvLookup& env) {
  auto scanned = Scanner(args).scan();
  if (auto* error = std::get_if<CliError>(&scanned)) return std::move(*error);
  const Matches& found = std::get<Matches>(scanned);
  if (found.has("help")) return HelpRequested{help_text(args.empty() ? "..." : args.front())};
  return validate(found, env);
}

}  // namespace runner
