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

// The reference points into this object, so it must not outlive the TimeOptions it came from.
const TimeThresholds& TimeOptions::for_kind(suite::CaseKind kind) const {
  switch (kind) {
    case suite::CaseKind::unit:
      return unit;
    case suite::CaseKind::doc_example:
      return doc_example;
    // Leaves the switch for the shared return below, which also gives every path a result if the
    // value matches no case.
    case suite::CaseKind::integration:
      break;
  }
  return integration;
}

namespace {

using options::Arity;
using options::option_table;

// What the argument scan found: every value (an empty one for a flag) per option, by
// position in option_table, and the free arguments in order.
struct Matches {
  // Runs parallel to option_table: values[i] belongs to option_table[i], in command-line order.
  std::array<std::vector<std::string>, option_table.size()> values;
  std::vector<std::string> free;

  // Counts entries and not their text, so a flag, stored as an empty string, is present, and so is
  // an option given an empty value.
  bool has(options::Name name) const { return !values[name.index()].empty(); }
  // Null when the option was not given. Scanner rejects repeats of options that are not
  // repeatable, so for those the front value is the only one; repeatable options are read through
  // all().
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
// The gate column also picks the noun in the message, "option" or "flag".
CliError nightly_only(std::string_view name, options::Gate gate) {
  return {text::render("The \"{}\" {} is only accepted on the nightly compiler with -Z unstable-options", name,
                       gate == options::Gate::option ? "option" : "flag")};
}

// The first character of `text` (valid UTF-8 here), as a view into it.
std::string_view first_char(std::string_view text) { return text.substr(0, text::decode_one(text).length); }

// A long spelling of one character is looked up as a letter first ("--q" is -q).
std::optional<std::size_t> find_spelling(std::string_view name) {
  // Compares byte lengths after decoding, so a single multi-byte character counts as one character
  // too.
  if (!name.empty() && first_char(name).size() == name.size()) return options::find_short(name);
  return options::find_long(name);
}

// Reads the command line left to right into Matches: long options, runs of short ones,
// free arguments, "--" ending the options.
class Scanner {
 public:
  explicit Scanner(std::span<const std::string> args) : args_(args) {}

  // Good for one call per Scanner: the result is moved out of found_ at the end. The first bad
  // argument stops the scan.
  std::variant<Matches, CliError> scan() {
    bool options_ended = false;
    // Starts at 1 to skip the program path; with an empty list the condition fails at once. There
    // is no step in the loop header because next_ also moves when an option takes the following
    // argument as its value.
    for (next_ = 1; next_ < args_.size();) {
      const std::string& arg = args_[next_++];
      std::optional<CliError> error;
      // A lone "-" and an empty argument are free arguments. Testing options_ended first makes
      // everything after "--" free, even a second "--": in "-- --list" the text "--list" becomes a
      // name filter.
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
    // Runs only after every argument was read, so an unrecognized option is reported ahead of an
    // earlier repetition.
    if (auto error = repetition()) return *std::move(error);
    // The explicit move is needed because found_ is a member, which a plain return would copy.
    return std::move(found_);
  }

 private:
  // "name", "name=value", or "name" followed by its value as the next argument.
  std::optional<CliError> long_option(std::string_view body) {
    const std::size_t eq = body.find('=');
    // With no "=", eq is npos and substr takes the whole body.
    const std::string_view name = body.substr(0, eq);
    const auto index = find_spelling(name);
    if (!index) return unrecognized(name);
    if (option_table[*index].arity == Arity::flag) {
      if (eq != std::string_view::npos) return argument_not_expected(name);
      found_.values[*index].emplace_back();
      return std::nullopt;
    }
    // Splits at the first "=" only, so later ones stay in the value, and "name=" gives an empty
    // value instead of taking the next argument.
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
      // For "-Zunstable-options" the letter is "Z" and the remaining run "unstable-options" is its
      // value; for "-Z unstable-options" the run is empty here and the next argument is taken.
      if (run.empty()) return value_from_next(*index, letter);
      found_.values[*index].emplace_back(run);
      return std::nullopt;
    }
    return std::nullopt;
  }

  // next_ already points past the option itself. The next argument is taken whatever it looks
  // like: "--color --list" makes "--list" the colour, which read_color then refuses, and no
  // listing is requested.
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
      // An option without a long name is reported by its letter, viewed in place in the table as a
      // string of length one.
      return given_twice(std::string_view(&spec.short_name, 1));
    }
    return std::nullopt;
  }

  std::span<const std::string> args_;
  std::size_t next_ = 1;
  Matches found_;
};

constexpr const options::OptionSpec& option(options::Name name) { return option_table[name.index()]; }

// The position of `text` among the values of `spec`; none when it is not one of them.
std::optional<std::size_t> choice_index(const options::OptionSpec& spec, std::string_view text) {
  for (std::size_t i = 0; i < options::choice_count(spec); ++i) {
    if (options::choice(spec, i) == text) return i;
  }
  return std::nullopt;
}

// A problem a step of validation found: a command-line error or a failure report.
using Problem = std::variant<CliError, FatalError>;
using StepResult = std::optional<Problem>;

// Reads a variable of the command-line phase with the reader of its row; a value that is
// not accepted ends the run through a failure report that names the step's position.
StepResult read_variable(const EnvSpec& row, const EnvLookup& env, RunSettings& settings,
                         std::source_location where = std::source_location::current()) {
  if (std::optional<std::string> message = row.read_with_options(env(row.name), settings)) {
    return FatalError{std::move(*message), where};
  }
  return std::nullopt;
}

StepResult read_unstable_gate(const Matches& found, const EnvLookup& env, RunSettings& settings) {
  const std::string* z = found.value("Z");
  if (z == nullptr) return std::nullopt;
  // The gate's reader allows the unstable options, which a value of -Z other than its own
  // refuses again.
  if (StepResult problem = read_variable(env_row("VCL_ENABLE_UNSTABLE"), env, settings)) return problem;
  if (!settings.experimental) return CliError{"the option `Z` is only accepted on the nightly compiler"};
  if (!choice_index(option("Z"), *z)) return CliError{"Unrecognized option to `Z`"};
  return std::nullopt;
}

// Options of the gate column are refused without -Z unstable-options, in table order.
StepResult refuse_gated_options(const Matches& found, const EnvLookup&, RunSettings& settings) {
  // Relies on read_unstable_gate having run before; otherwise gated options would be refused even
  // with -Z unstable-options.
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
  settings.show_output = found.has("show-output");
  // The variable only where neither spelling of the option is given.
  settings.no_capture = found.has("no-capture") || found.has("nocapture");
  if (!settings.no_capture) return read_variable(env_row("VCL_TEST_NOCAPTURE"), env, settings);
  return std::nullopt;
}

StepResult read_time_options(const Matches& found, const EnvLookup& env, RunSettings& settings) {
  if (!found.has("report-time") && !found.has("ensure-time")) return std::nullopt;
  settings.time_options.emplace().enforce = found.has("ensure-time");
  for (const EnvSpec* row : {&env_row("VCL_TEST_TIME_UNIT"), &env_row("VCL_TEST_TIME_INTEGRATION"),
                             &env_row("VCL_TEST_TIME_DOCTEST")}) {
    if (StepResult problem = read_variable(*row, env, settings)) return problem;
  }
  return std::nullopt;
}

StepResult read_shuffle(const Matches& found, const EnvLookup& env, RunSettings& settings) {
  settings.shuffle = found.has("shuffle");
  if (!settings.shuffle && settings.experimental) {
    if (StepResult problem = read_variable(env_row("VCL_TEST_SHUFFLE"), env, settings)) return problem;
  }
  if (const std::string* seed = found.value("shuffle-seed")) {
    const auto parsed = parse_number(*seed);
    if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
      return CliError{text::render("argument for --shuffle-seed must be a number (error: {})", *reason)};
    }
    settings.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (settings.experimental) {
    if (StepResult problem = read_variable(env_row("VCL_TEST_SHUFFLE_SEED"), env, settings)) return problem;
  }
  // A seed asks for an order of its own, so it shuffles even without --shuffle.
  if (settings.shuffle_seed) settings.shuffle = true;
  return std::nullopt;
}

StepResult read_ignored_mode(const Matches& found, const EnvLookup&, RunSettings& settings) {
  if (found.has("include-ignored") && found.has("ignored")) {
    return CliError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  // Past the check above at most one of the two is present, so the order of these lines does not
  // matter; with neither, the mode stays `honour`.
  if (found.has("include-ignored")) settings.ignored = IgnoredMode::include;
  if (found.has("ignored")) settings.ignored = IgnoredMode::only;
  return std::nullopt;
}

// Reads the option only, not THREADS_VARIABLE; test_threads stays empty when the option is absent.
StepResult read_test_threads(const Matches& found, const EnvLookup&, RunSettings& settings) {
  const std::string* threads = found.value("test-threads");
  if (threads == nullptr) return std::nullopt;
  const auto parsed = parse_number(*threads);
  if (const auto* reason = std::get_if<std::string_view>(&parsed)) {
    return CliError{text::render("argument for --test-threads must be a number > 0 (error: {})", *reason)};
  }
  const std::uint64_t count = std::get<std::uint64_t>(parsed);
  // parse_number accepts zero, so it needs a check of its own.
  if (count == 0) return CliError{"argument for --test-threads must not be 0"};
  settings.test_threads = static_cast<std::size_t>(count);
  return std::nullopt;
}

// What each value of --color and --format sets, in the order of the option's values: their
// texts are the option's (options.hpp), nowhere else.
constexpr ColorChoice COLOR_VALUES[] = {ColorChoice::automatic, ColorChoice::always, ColorChoice::never};
struct FormatValue {
  Format value;
  bool gated = false;  // needs -Z unstable-options
};
constexpr FormatValue FORMAT_VALUES[] = {{Format::pretty}, {Format::terse}, {Format::json, true}, {Format::junit, true}};
static_assert(options::choice_count(option("color")) == std::size(COLOR_VALUES));
static_assert(options::choice_count(option("format")) == std::size(FORMAT_VALUES));

StepResult read_color(const Matches& found, const EnvLookup&, RunSettings& settings) {
  const std::string* color = found.value("color");
  if (color == nullptr) return std::nullopt;
  const std::optional<std::size_t> index = choice_index(option("color"), *color);
  if (!index) return CliError{text::render("argument for --color must be auto, always, or never (was {})", *color)};
  settings.color = COLOR_VALUES[*index];
  return std::nullopt;
}

StepResult read_format(const Matches& found, const EnvLookup&, RunSettings& settings) {
  const std::string* format = found.value("format");
  if (format == nullptr) {
    if (found.has("quiet")) settings.format = Format::terse;
    return std::nullopt;
  }
  const std::optional<std::size_t> index = choice_index(option("format"), *format);
  if (!index) {
    return CliError{text::render("argument for --format must be pretty, terse, json or junit (was {})", *format)};
  }
  if (FORMAT_VALUES[*index].gated && !settings.experimental) {
    return CliError{text::render(
        "The \"{}\" format is only accepted on the nightly compiler with -Z unstable-options", *format)};
  }
  settings.format = FORMAT_VALUES[*index].value;
  return std::nullopt;
}

// The steps of validation, in the order their errors take precedence.
using Step = StepResult (*)(const Matches&, const EnvLookup&, RunSettings&);
// read_unstable_gate has to stay ahead of the steps that read `experimental`:
// refuse_gated_options, read_shuffle and read_format. As an example of precedence, "--color=x
// --test-threads=0" reports the thread count, because that step runs earlier.
constexpr Step VALIDATION_STEPS[] = {
    read_unstable_gate, refuse_gated_options, read_time_options, read_shuffle,     read_ignored_mode,
    read_test_threads,  read_color,           read_format,       read_plain_flags,
};

ParseOutcome validate(const Matches& found, const EnvLookup& env) {
  RunSettings settings;
  for (const Step step : VALIDATION_STEPS) {
    // The first problem ends validation, and the partly filled settings are dropped with it.
    if (StepResult problem = step(found, env, settings)) {
      // Problem and ParseOutcome are different variants, so the held error is unwrapped and moved
      // into the wider one.
      return std::visit([](auto&& p) -> ParseOutcome { return std::move(p); }, std::move(*problem));
    }
  }
  return settings;
}

}  // namespace

// Errors of the scan come before --help, and --help before validation: an unknown option next to
// --help is still an error, while "--help --test-threads=0" prints the help.
ParseOutcome parse_settings(std::span<const std::string> args, const EnvLookup& env) {
  auto scanned = Scanner(args).scan();
  if (auto* error = std::get_if<CliError>(&scanned)) return std::move(*error);
  // Refers into `scanned`, which lives until validate has returned its result by value.
  const Matches& found = std::get<Matches>(scanned);
  if (found.has("help")) return HelpRequested{help_text(args.empty() ? "..." : args.front())};
  return validate(found, env);
}

}  // namespace runner
