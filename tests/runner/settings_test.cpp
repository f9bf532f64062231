/*
 * Checks how a command line and a set of environment variables become run settings, and the exact
 * message when either is rejected. Tests of the parser pass it argument vectors and a map-backed
 * lookup, then look at which alternative of the outcome came back: settings, a command-line error,
 * a fatal error or a help request. The later tests mostly call the environment reader directly; it
 * works one phase at a time, fills a struct passed to it and returns an optional fatal error. The
 * tables pin precedence as well as wording, since many rows hold two mistakes and expect just one
 * to be reported. Only the test of the process lookup uses the real environment, so the others do
 * not depend on the shell that starts them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "runner/number.hpp"
#include "runner/settings.hpp"
#include "tests/support/env.hpp"

namespace {

using runner::CliError;
using runner::FatalError;
using runner::HelpRequested;
using runner::ParseOutcome;
using runner::RunSettings;

using Vars = std::vector<std::pair<std::string, std::string>>;

// Put into a variable table, this pair makes the parser accept `-Z unstable-options`; without it
// the same arguments end in the "nightly compiler" error. The variable alone enables nothing,
// because flags such as `--fail-fast` are still refused until `-Z` is given too.
const std::pair<std::string, std::string> GATE{"VCL_ENABLE_UNSTABLE", ""};

// Builds a lookup over a private table, so a test can describe the whole environment in one
// literal. A name missing from the table gives nullopt while a name with empty text gives an empty
// string, a difference many rows below depend on.
runner::EnvLookup fake_env(const Vars& vars) {
  // The transparent comparator `std::less<>` lets find() take the string_view directly; with the
  // default comparator the lookup below would not compile.
  std::map<std::string, std::string, std::less<>> table(vars.begin(), vars.end());
  // The table is captured by value because the returned function outlives both this local and,
  // often, the temporary `vars` it was built from.
  return [table](std::string_view name) -> std::optional<std::string> {
    const auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

// Parses "prog" followed by `args`.
ParseOutcome parse(const std::vector<std::string>& args, const Vars& vars = {}) {
  // The first element is the program name, not an argument, so it has to be there or the first
  // entry of `args` would be taken for it.
  std::vector<std::string> all{"prog"};
  all.insert(all.end(), args.begin(), args.end());
  return runner::parse_settings(all, fake_env(vars));
}

// The settings of a parse that must succeed; on anything else the test fails and
// defaults come back.
RunSettings settings_of(const std::vector<std::string>& args, const Vars& vars = {}) {
  // Not const, so that the settings can be moved out of the variant at the end.
  ParseOutcome outcome = parse(args, vars);
  // ADD_FAILURE records the failure and carries on. The ASSERT macros are no option here, since
  // they return without a value and this function must return settings.
  if (const auto* error = std::get_if<CliError>(&outcome)) ADD_FAILURE() << "CliError: " << error->message;
  if (const auto* fatal = std::get_if<FatalError>(&outcome)) ADD_FAILURE() << "FatalError: " << fatal->message;
  if (std::holds_alternative<HelpRequested>(outcome)) ADD_FAILURE() << "unexpected help";
  if (auto* settings = std::get_if<RunSettings>(&outcome)) return std::move(*settings);
  // Reached after one of the failures above. The caller's own expectations then run against
  // defaults, so the first failure reported is the one to read.
  return {};
}

// Which alternative of the outcome a row expects: `cli` stands for CliError, `fatal` for
// FatalError.
enum class Kind { cli, fatal };

// One rejected input and its full message. The members with defaults let a row name only what
// matters to it: no variables and a command-line error unless it says otherwise. Designated
// initializers must follow this order of declaration.
struct ErrorRow {
  std::vector<std::string> args;
  Vars env = {};
  Kind kind = Kind::cli;
  std::string message;
};

// Parses one row and compares the whole message, not a part of it. The ASSERT macros return from
// this helper alone, so a row that yields the wrong alternative does not stop the caller's loop
// from trying the remaining rows.
void expect_error(const ErrorRow& row) {
  // Each argument goes in brackets so that empty ones and ones with spaces can be told apart in a
  // failure report, for example `args: [--shuffle-seed=]`.
  std::string trace = "args:";
  for (const std::string& a : row.args) trace += " [" + a + "]";
  SCOPED_TRACE(trace);
  const ParseOutcome outcome = parse(row.args, row.env);
  if (row.kind == Kind::cli) {
    const auto* error = std::get_if<CliError>(&outcome);
    // Has to be fatal to the helper, since the next line dereferences the pointer.
    ASSERT_NE(error, nullptr) << "expected a command-line error";
    EXPECT_EQ(error->message, row.message);
  } else {
    const auto* fatal = std::get_if<FatalError>(&outcome);
    ASSERT_NE(fatal, nullptr) << "expected a fatal error";
    EXPECT_EQ(fatal->message, row.message);
    // The position is that of the check inside the runner, for the failure report.
    EXPECT_NE(std::string(fatal->where.file_name()).find("runner/settings.cpp"), std::string::npos)
        << fatal->where.file_name();
    // The file is matched by a part of its path, because the prefix depends on how the build names
    // its sources. The line is only required to be nonzero, so edits to the runner do not break
    // the test.
    EXPECT_GT(fatal->where.line(), 0U);
  }
}

// Mistakes found while splitting the arguments, before any value is judged. The help flag does not
// hide them: `--help` loses to an unknown or repeated option whether it comes before or after it,
// so the scan must cover all arguments before help is answered.
TEST(SettingsTest, ArgumentSyntaxErrors) {
  // The reported name has neither dashes nor value: `--bogus=1` is reported as 'bogus'. In a
  // cluster the letters are taken one by one, so `-qx` accepts `q` and stops at 'x', and a
  // two-byte UTF-8 character is reported whole. Short and long forms count as one option under its
  // long name, which is why `-q --quiet` is a repeat of 'quiet'. An empty value is still a value,
  // so `--help=` is refused.
  const ErrorRow rows[] = {
      {.args = {"--bogus"}, .message = "Unrecognized option: 'bogus'"},
      {.args = {"--bogus=1"}, .message = "Unrecognized option: 'bogus'"},
      {.args = {"-qx"}, .message = "Unrecognized option: 'x'"},
      {.args = {"-q\xC3\xA9"}, .message = "Unrecognized option: '\xC3\xA9'"},
      {.args = {"--x"}, .message = "Unrecognized option: 'x'"},
      {.args = {"--bogus", "--help"}, .message = "Unrecognized option: 'bogus'"},
      {.args = {"--help", "--bogus"}, .message = "Unrecognized option: 'bogus'"},
      {.args = {"--logfile"}, .message = "Argument to option 'logfile' missing"},
      {.args = {"--test-threads"}, .message = "Argument to option 'test-threads' missing"},
      {.args = {"-Z"}, .env = {GATE}, .message = "Argument to option 'Z' missing"},
      {.args = {"-qZ"}, .env = {GATE}, .message = "Argument to option 'Z' missing"},
      {.args = {"--list=yes"}, .message = "Option 'list' does not take an argument"},
      {.args = {"--help="}, .message = "Option 'help' does not take an argument"},
      {.args = {"--exact", "--exact"}, .message = "Option 'exact' given more than once"},
      {.args = {"-q", "--quiet"}, .message = "Option 'quiet' given more than once"},
      {.args = {"--q", "-q"}, .message = "Option 'quiet' given more than once"},
      {.args = {"--color=auto", "--color", "auto"}, .message = "Option 'color' given more than once"},
      {.args = {"-Zunstable-options", "-Z", "unstable-options"},
       .env = {GATE},
       .message = "Option 'Z' given more than once"},
      {.args = {"--exact", "--exact", "--help"}, .message = "Option 'exact' given more than once"},
  };
  for (const ErrorRow& row : rows) expect_error(row);
}

// Checks on arguments that split correctly. Rows with several mistakes fix the order: acceptance
// of `-Z`, its value, the flags that need it, the clash of the two ignored options, then threads,
// color and format. Moving a check in the runner changes which message a user sees and fails one
// of these rows.
TEST(SettingsTest, ValidationErrorsAndTheirOrder) {
  // Holds the gate variable without the option. The `--fail-fast` row uses it to show that the
  // variable on its own does not unlock a flag.
  const Vars unstable{GATE};
  const std::vector<std::string> z{"-Z", "unstable-options"};
  // Puts `-Z unstable-options` in front of the given arguments. The parameter is a copy, so it can
  // be changed and returned; `z` is captured by reference and lives as long as the lambda.
  auto with_z = [&z](std::vector<std::string> args) {
    args.insert(args.begin(), z.begin(), z.end());
    return args;
  };
  // The flags are checked in a fixed order, not in the order typed: `--ensure-time --fail-fast
  // --force-run-in-process` names the last one. A seed of `x` without `-Z` gets the message about
  // the option, with `-Z` the one about the number, so permission is checked before the value is
  // parsed. 18446744073709551616 is one more than the largest 64-bit unsigned value. Color names
  // are case sensitive, hence `Never` is refused.
  const ErrorRow rows[] = {
      {.args = {"-Z", "unstable-options"}, .message = "the option `Z` is only accepted on the nightly compiler"},
      {.args = {"-Zfoo"}, .env = unstable, .message = "Unrecognized option to `Z`"},
      {.args = {"-Zfoo", "--fail-fast"}, .env = unstable, .message = "Unrecognized option to `Z`"},
      {.args = {"--force-run-in-process"},
       .message = "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--exclude-should-panic"},
       .message = "The \"exclude-should-panic\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--fail-fast"},
       .env = unstable,
       .message = "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--report-time"},
       .message = "The \"report-time\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--ensure-time"},
       .message = "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--ensure-time", "--fail-fast", "--force-run-in-process"},
       .message = "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--shuffle"},
       .message = "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--shuffle-seed", "1", "--shuffle"},
       .message = "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--shuffle-seed", "x"},
       .message = "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = with_z({"--shuffle-seed", "x"}),
       .env = unstable,
       .message = "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {.args = with_z({"--shuffle-seed", "18446744073709551616"}),
       .env = unstable,
       .message = "argument for --shuffle-seed must be a number (error: number too large to fit in target type)"},
      {.args = with_z({"--shuffle-seed="}),
       .env = unstable,
       .message = "argument for --shuffle-seed must be a number (error: cannot parse integer from empty string)"},
      {.args = {"--include-ignored", "--ignored", "--test-threads", "0"},
       .message = "the options --include-ignored and --ignored are mutually exclusive"},
      {.args = {"--test-threads", "0", "--color", "x"}, .message = "argument for --test-threads must not be 0"},
      {.args = {"--test-threads", "x"},
       .message = "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {.args = {"--test-threads", "-1"},
       .message = "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {.args = {"--test-threads="},
       .message = "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"},
      {.args = {"--color", "Never", "--format", "xml"},
       .message = "argument for --color must be auto, always, or never (was Never)"},
      {.args = {"--format", "xml"},
       .message = "argument for --format must be pretty, terse, json or junit (was xml)"},
      {.args = {"--format", "json"},
       .message = "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
      {.args = {"--format=junit"},
       .env = unstable,
       .message = "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
  };
  for (const ErrorRow& row : rows) expect_error(row);
}

// A malformed variable is a different kind of failure from a malformed argument, so these rows
// expect FatalError. They also show that variables are read in the midst of the command-line
// checks: a bad seed variable is reported ahead of a bad `--format`.
TEST(SettingsTest, BadVariablesAreFatal) {
  // The threshold variables are read only when a time option is present, so the rows on thresholds
  // need `--report-time` as well as `-Z`.
  const std::vector<std::string> report{"-Z", "unstable-options", "--report-time"};
  // Shared by two rows, the second of which adds an invalid format and must still give this
  // message.
  const std::string seed_message = "VCL_TEST_SHUFFLE_SEED is `12a`, should be a number.";
  // A threshold is split at its first comma and neither half is trimmed: `1,2,3` leaves `2,3` as
  // the second number, and `100, 200` leaves ` 200` with its space. With `201,200` both halves
  // parse, but the warning time would come after the critical one, which is refused.
  const ErrorRow rows[] = {
      {.args = report,
       .env = {GATE, {"VCL_TEST_TIME_UNIT", "100"}},
       .kind = Kind::fatal,
       .message = "Duration variable VCL_TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 100"},
      {.args = report,
       .env = {GATE, {"VCL_TEST_TIME_INTEGRATION", "x,100"}},
       .kind = Kind::fatal,
       .message = "Duration value in variable VCL_TEST_TIME_INTEGRATION is expected to be a number, but got x"},
      {.args = report,
       .env = {GATE, {"VCL_TEST_TIME_DOCTEST", "100, 200"}},
       .kind = Kind::fatal,
       .message = "Duration value in variable VCL_TEST_TIME_DOCTEST is expected to be a number, but got  200"},
      {.args = report,
       .env = {GATE, {"VCL_TEST_TIME_UNIT", "100,"}},
       .kind = Kind::fatal,
       .message = "Duration value in variable VCL_TEST_TIME_UNIT is expected to be a number, but got "},
      {.args = report,
       .env = {GATE, {"VCL_TEST_TIME_UNIT", "1,2,3"}},
       .kind = Kind::fatal,
       .message = "Duration value in variable VCL_TEST_TIME_UNIT is expected to be a number, but got 2,3"},
      {.args = report,
       .env = {GATE, {"VCL_TEST_TIME_UNIT", "201,200"}},
       .kind = Kind::fatal,
       .message = "Test execution warn time should be less or equal to the critical time"},
      // Unit is read before integration, and time before the command-line checks after it.
      {.args = {"-Z", "unstable-options", "--ensure-time", "--test-threads", "0", "--shuffle-seed", "x"},
       .env = {GATE, {"VCL_TEST_TIME_INTEGRATION", "1"}, {"VCL_TEST_TIME_UNIT", "2"}},
       .kind = Kind::fatal,
       .message = "Duration variable VCL_TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got 2"},
      {.args = {"-Z", "unstable-options"},
       .env = {GATE, {"VCL_TEST_SHUFFLE_SEED", "12a"}},
       .kind = Kind::fatal,
       .message = seed_message},
      {.args = {"-Z", "unstable-options", "--format", "xml"},
       .env = {GATE, {"VCL_TEST_SHUFFLE_SEED", "12a"}},
       .kind = Kind::fatal,
       .message = seed_message},
  };
  for (const ErrorRow& row : rows) expect_error(row);
}

// Calls the parser directly, because parse() adds a program name and one case here is a vector
// without even that. Both cases must give the same defaults.
TEST(SettingsTest, NoArgumentsGiveDefaults) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"prog"}}) {
    const ParseOutcome outcome = runner::parse_settings(args, fake_env({}));
    const auto* s = std::get_if<RunSettings>(&outcome);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->list);
    EXPECT_TRUE(s->filters.empty());
    EXPECT_FALSE(s->exact);
    EXPECT_TRUE(s->skip.empty());
    EXPECT_EQ(s->ignored, runner::IgnoredMode::honour);
    EXPECT_FALSE(s->exclude_should_fail);
    EXPECT_FALSE(s->force_run_in_process);
    // Tests run without being asked for, while benchmarks need an option. FlagsAndValues below
    // shows how `--bench` turns this around.
    EXPECT_TRUE(s->run_tests);
    EXPECT_FALSE(s->run_benchmarks);
    EXPECT_FALSE(s->logfile);
    EXPECT_FALSE(s->no_capture);
    // An empty optional means that no count was given on the command line. That leaves room for
    // the VCL_TEST_THREADS variable, which the environment reader takes up only then.
    EXPECT_FALSE(s->test_threads);
    EXPECT_EQ(s->color, runner::ColorChoice::automatic);
    EXPECT_EQ(s->format, runner::Format::pretty);
    EXPECT_FALSE(s->show_output);
    EXPECT_FALSE(s->fail_fast);
    EXPECT_FALSE(s->shuffle);
    EXPECT_FALSE(s->shuffle_seed);
    // Also the sign that the threshold variables were not looked at; the optional is filled once a
    // report or ensure option is given.
    EXPECT_FALSE(s->time_options);
    EXPECT_FALSE(s->experimental);
  }
}

// Help is answered after the arguments are split but before their values are checked. An unknown
// format, zero threads and a `-Z` value without the gate variable are all passed over, although
// each is an error without the help flag.
TEST(SettingsTest, HelpWinsOverValuesThatWouldFailValidation) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--format", "xml", "--help"},
                                               std::vector<std::string>{"-qh", "--test-threads=0"},
                                               std::vector<std::string>{"--h", "-Zbogus"}}) {
    // Bypasses parse() because the program name matters here: it has a directory and a space, and
    // must appear in the usage line unchanged and unquoted.
    const ParseOutcome outcome = runner::parse_settings(
        [&] {
          std::vector<std::string> all{"/opt/suite bin/version_changelog"};
          all.insert(all.end(), args.begin(), args.end());
          return all;
        }(),
        fake_env({}));
    const auto* help = std::get_if<HelpRequested>(&outcome);
    ASSERT_NE(help, nullptr) << args.front();
    // Compares the first line alone, so the list of options below it can change freely. With no
    // newline find() gives npos, and substr() then takes the whole text.
    EXPECT_EQ(help->text.substr(0, help->text.find('\n')),
              "Usage: /opt/suite bin/version_changelog [OPTIONS] [FILTERS...]");
  }
}

// Covers how arguments are sorted into options, values and filters. Several checks assert that
// something was not set, since a misread argument would show up as an unwanted option.
TEST(SettingsTest, ArgumentSyntax) {
  {
    SCOPED_TRACE("free arguments, a lone dash and everything after two dashes are filters");
    // `--exact` still counts between two free arguments, as parsing does not stop at the first
    // filter. The first `--` is dropped and ends the options; the second comes after it and is
    // therefore kept as a filter.
    const RunSettings s = settings_of({"alpha", "-", "--exact", "--", "--list", "-q", "--", "beta"});
    EXPECT_EQ(s.filters, (std::vector<std::string>{"alpha", "-", "--list", "-q", "--", "beta"}));
    EXPECT_TRUE(s.exact);
    EXPECT_FALSE(s.list);
    // Would be terse if the `-q` after the two dashes had been read as an option.
    EXPECT_EQ(s.format, runner::Format::pretty);
  }
  {
    SCOPED_TRACE("a value is taken from the next argument whatever it looks like");
    // The third `--skip` takes `--exact` as its value and the fourth takes `--`. Since that `--`
    // was used up as a value it does not end the options, and `--list` is still recognized. Unlike
    // `--exact`, this option may be repeated, and its values keep their order.
    const RunSettings s = settings_of({"--skip", "one", "--skip=two", "--skip", "--exact", "--skip", "--", "--list"});
    EXPECT_EQ(s.skip, (std::vector<std::string>{"one", "two", "--exact", "--"}));
    EXPECT_FALSE(s.exact);
    EXPECT_TRUE(s.list);
    EXPECT_TRUE(s.filters.empty());
  }
  {
    SCOPED_TRACE("the value is the text after the first equals sign");
    // The field is an optional, and an empty one is unequal to any text, so this checks presence
    // and content together.
    EXPECT_EQ(settings_of({"--logfile=a=b.log"}).logfile, "a=b.log");
    EXPECT_EQ(settings_of({"--logfile", "out.log"}).logfile, "out.log");
  }
  const Vars unstable{GATE};
  // The value may be attached, follow an equals sign or be the next argument, also when `Z` ends a
  // cluster. In `-qZunstable-options` the `q` is a flag and everything after the `Z` is its value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-Z", "unstable-options"}, std::vector<std::string>{"-Zunstable-options"},
        std::vector<std::string>{"--Z=unstable-options"}, std::vector<std::string>{"-qZunstable-options"},
        std::vector<std::string>{"-qZ", "unstable-options"}}) {
    SCOPED_TRACE("-Z spelling: " + args.front());
    EXPECT_TRUE(settings_of(args, unstable).experimental);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--color=never"}, std::vector<std::string>{"--color", "never"}}) {
    SCOPED_TRACE(args.front());
    EXPECT_EQ(settings_of(args).color, runner::ColorChoice::never);
  }
  EXPECT_EQ(settings_of({"--color", "always"}).color, runner::ColorChoice::always);
  EXPECT_EQ(settings_of({"--color", "auto"}).color, runner::ColorChoice::automatic);
}

// Accepted options and the fields they end up in, which do not always share a name.
TEST(SettingsTest, FlagsAndValues) {
  // A leading plus is allowed, as NumberTest shows for the number parser itself.
  EXPECT_EQ(settings_of({"--test-threads", "+4"}).test_threads, 4U);
  EXPECT_EQ(settings_of({"--test-threads=1"}).test_threads, 1U);
  EXPECT_EQ(settings_of({"--include-ignored"}).ignored, runner::IgnoredMode::include);
  EXPECT_EQ(settings_of({"--ignored"}).ignored, runner::IgnoredMode::only);
  EXPECT_TRUE(settings_of({"--show-output"}).show_output);

  // Asking for benchmarks alone switches tests off. To get both, `--test` must be given as well,
  // although without `--bench` it changes nothing.
  const RunSettings bench = settings_of({"--bench"});
  EXPECT_TRUE(bench.run_benchmarks);
  EXPECT_FALSE(bench.run_tests);
  const RunSettings both = settings_of({"--bench", "--test"});
  EXPECT_TRUE(both.run_benchmarks);
  EXPECT_TRUE(both.run_tests);
  const RunSettings test_only = settings_of({"--test"});
  EXPECT_FALSE(test_only.run_benchmarks);
  EXPECT_TRUE(test_only.run_tests);

  // These flags need the gate variable and `-Z` together; without both, each is rejected in
  // ValidationErrorsAndTheirOrder.
  const RunSettings experimental =
      settings_of({"-Z", "unstable-options", "--fail-fast", "--exclude-should-panic", "--force-run-in-process"},
                  {GATE});
  EXPECT_TRUE(experimental.fail_fast);
  // The field filled by `--exclude-should-panic`, under a different word.
  EXPECT_TRUE(experimental.exclude_should_fail);
  EXPECT_TRUE(experimental.force_run_in_process);
}

// The quiet flag picks terse only when no format is named. An explicit `--format` wins on either
// side of it, so the result cannot come from letting the last option decide.
TEST(SettingsTest, FormatPrecedence) {
  struct Row {
    std::vector<std::string> args;
    runner::Format expected;
  };
  const Row rows[] = {
      {{"-q"}, runner::Format::terse},
      {{"--quiet"}, runner::Format::terse},
      {{"-q", "--format", "pretty"}, runner::Format::pretty},
      {{"--format=pretty", "--quiet"}, runner::Format::pretty},
      {{"--format", "terse"}, runner::Format::terse},
      {{"-Z", "unstable-options", "--format", "json", "-q"}, runner::Format::json},
      {{"-Z", "unstable-options", "--format", "junit"}, runner::Format::junit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    // The gate variable is given to every row, but only the json and junit rows pass `-Z`, as
    // those two formats are refused without it.
    EXPECT_EQ(settings_of(row.args, {GATE}).format, row.expected);
  }
}

// Any text other than exactly `0` turns capturing off, so `00` and the empty string do so too. The
// option wins over a variable that says `0`.
TEST(SettingsTest, NoCaptureOptionAndVariable) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // nullopt leaves the variable out of the table, whereas an empty string puts it in with no
    // text. The first must give false and the second true.
    std::optional<std::string> variable;
    bool expected;
  };
  // In the last row both spellings are given at once and accepted, unlike `-q` with `--quiet`,
  // which counts as a repeat.
  const Row rows[] = {
      {"unset", {}, std::nullopt, false},
      {"exactly zero", {}, "0", false},
      {"double zero", {}, "00", true},
      {"empty", {}, "", true},
      {"one", {}, "1", true},
      {"option over variable", {"--no-capture"}, "0", true},
      {"hidden spelling", {"--nocapture"}, "0", true},
      {"both spellings", {"--nocapture", "--no-capture"}, std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Vars vars;
    if (row.variable) vars.emplace_back("VCL_TEST_NOCAPTURE", *row.variable);
    EXPECT_EQ(settings_of(row.args, vars).no_capture, row.expected);
  }
}

// A seed from either source turns shuffling on by itself, even against a shuffle variable of `0`.
// The option wins over the variable in both pairs, and without `-Z` neither variable is consulted.
TEST(SettingsTest, ShuffleAndSeedPrecedence) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    Vars env;
    bool shuffle;
    std::optional<std::uint64_t> seed;
  };
  const std::vector<std::string> z{"-Z", "unstable-options"};
  // The seed `bad` would be fatal if it were parsed. Two rows pass because it is not: one lacks
  // `-Z`, the other has a seed option that takes its place. 18446744073709551615 is the largest
  // 64-bit unsigned value and must come through exactly.
  const Row rows[] = {
      {"variables unread without experimental options", {},
       {GATE, {"VCL_TEST_SHUFFLE", "1"}, {"VCL_TEST_SHUFFLE_SEED", "bad"}}, false, std::nullopt},
      {"shuffle variable", z, {GATE, {"VCL_TEST_SHUFFLE", "yes"}}, true, std::nullopt},
      {"shuffle variable exactly zero", z, {GATE, {"VCL_TEST_SHUFFLE", "0"}}, false, std::nullopt},
      {"shuffle variable empty", z, {GATE, {"VCL_TEST_SHUFFLE", ""}}, true, std::nullopt},
      {"shuffle option", {"-Z", "unstable-options", "--shuffle"}, {GATE, {"VCL_TEST_SHUFFLE", "0"}}, true,
       std::nullopt},
      {"seed variable shuffles", z, {GATE, {"VCL_TEST_SHUFFLE_SEED", "+42"}}, true, 42},
      {"seed option shuffles", {"-Z", "unstable-options", "--shuffle-seed", "18446744073709551615"},
       {GATE, {"VCL_TEST_SHUFFLE", "0"}}, true, 18446744073709551615ULL},
      {"seed option over bad variable", {"-Z", "unstable-options", "--shuffle-seed=7"},
       {GATE, {"VCL_TEST_SHUFFLE_SEED", "bad"}}, true, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunSettings s = settings_of(row.args, row.env);
    EXPECT_EQ(s.shuffle, row.shuffle);
    // Compares optionals, so a row with nullopt also checks that shuffling without a seed leaves
    // the field empty and invents no number here.
    EXPECT_EQ(s.shuffle_seed, row.seed);
  }
}

// Follows the thresholds from the variables into the three pairs of times. The optional as a whole
// says whether times are wanted, and `enforce` inside it tells `--ensure-time` from
// `--report-time`.
TEST(SettingsTest, TimeOptions) {
  using std::chrono::milliseconds;
  const std::vector<std::string> z{"-Z", "unstable-options"};
  {
    SCOPED_TRACE("threshold variables are not read without a time option");
    // The text `junk` has no comma and would be fatal if read. That the parse succeeds is
    // therefore part of the check, and settings_of reports it if it does not.
    EXPECT_FALSE(settings_of(z, {GATE, {"VCL_TEST_TIME_UNIT", "junk"}}).time_options);
  }
  {
    SCOPED_TRACE("report-time keeps the defaults of unset variables");
    const RunSettings s = settings_of({"-Z", "unstable-options", "--report-time"}, {GATE});
    // Fatal to the test, because the lines after it dereference the optional.
    ASSERT_TRUE(s.time_options);
    EXPECT_FALSE(s.time_options->enforce);
    EXPECT_EQ(s.time_options->unit.warn, milliseconds(50));
    EXPECT_EQ(s.time_options->unit.critical, milliseconds(100));
    EXPECT_EQ(s.time_options->integration.warn, milliseconds(500));
    EXPECT_EQ(s.time_options->integration.critical, milliseconds(1000));
    EXPECT_EQ(s.time_options->doc_example.warn, milliseconds(500));
    EXPECT_EQ(s.time_options->doc_example.critical, milliseconds(1000));
  }
  {
    SCOPED_TRACE("ensure-time enforces, each variable replaces its own kind");
    // `+7,7` shows that a plus is accepted and that a warning time equal to the critical time is
    // allowed; only a greater one is refused. `0,3000` shows that zero is a valid warning time.
    // The unit variable is unset and keeps its default of 50.
    const RunSettings s =
        settings_of({"-Z", "unstable-options", "--ensure-time"},
                    {GATE, {"VCL_TEST_TIME_INTEGRATION", "+7,7"}, {"VCL_TEST_TIME_DOCTEST", "0,3000"}});
    ASSERT_TRUE(s.time_options);
    EXPECT_TRUE(s.time_options->enforce);
    EXPECT_EQ(s.time_options->unit.warn, milliseconds(50));
    EXPECT_EQ(s.time_options->integration.warn, milliseconds(7));
    EXPECT_EQ(s.time_options->integration.critical, milliseconds(7));
    EXPECT_EQ(s.time_options->doc_example.warn, milliseconds(0));
    EXPECT_EQ(s.time_options->doc_example.critical, milliseconds(3000));
  }
}

// Compares addresses instead of values: for_kind must return the member itself, not a copy. The
// integration and doc_example defaults seen above are equal, so comparing times could not reveal a
// mix-up of those two.
TEST(SettingsTest, ThresholdsForEachCaseKind) {
  runner::TimeOptions time;
  EXPECT_EQ(&time.for_kind(suite::CaseKind::unit), &time.unit);
  EXPECT_EQ(&time.for_kind(suite::CaseKind::integration), &time.integration);
  EXPECT_EQ(&time.for_kind(suite::CaseKind::doc_example), &time.doc_example);
}

// Pins the number parser shared by the option and variable checks: it returns either the value or
// the reason as text, and callers place that reason in their own messages.
TEST(NumberTest, ParsesOptionalPlusAndDigitsOnly) {
  // Either `value` is set or `reason` is; the loop picks its branch by the first, so a null reason
  // is not touched for accepted text.
  struct Row {
    const char* text;
    std::optional<std::uint64_t> value;
    const char* reason;
  };
  // A sign without digits is an invalid digit, not an empty string. `x99999999999999999999` is
  // reported for its `x` and not for its size, while the same digits alone are too large. Spaces,
  // underscores and non-ASCII characters are refused, and leading zeros do not change the value.
  const Row rows[] = {
      {"0", 0, nullptr},
      {"+0", 0, nullptr},
      {"007", 7, nullptr},
      {"+18446744073709551615", 18446744073709551615ULL, nullptr},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"-1", std::nullopt, "invalid digit found in string"},
      {"++1", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"1 ", std::nullopt, "invalid digit found in string"},
      {"1_000", std::nullopt, "invalid digit found in string"},
      {"\xD9\xA1", std::nullopt, "invalid digit found in string"},
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999", std::nullopt, "number too large to fit in target type"},
      {"x99999999999999999999", std::nullopt, "invalid digit found in string"},
  };
  for (const Row& row : rows) {
    // The brackets make leading and trailing spaces visible in a failure report.
    SCOPED_TRACE(std::string("[") + row.text + "]");
    const auto parsed = runner::parse_number(row.text);
    if (row.value) {
      ASSERT_TRUE(std::holds_alternative<std::uint64_t>(parsed));
      EXPECT_EQ(std::get<std::uint64_t>(parsed), *row.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string_view>(parsed));
      EXPECT_EQ(std::get<std::string_view>(parsed), row.reason);
    }
  }
}

// Only an unset variable means "keep nothing"; the values are exact, in ASCII lower case.
TEST(KeepSandboxValueTest, ModesAndTheMessageOfAnyOtherValue) {
  using suite::KeepSandboxes;
  // `mode` set means that the value is accepted; otherwise `message` is the complete text
  // expected.
  struct Row {
    const char* value;  // nullptr: unset
    std::optional<KeepSandboxes> mode;
    const char* message;
  };
  // The empty string is rejected, not treated as unset, and no trimming or case folding takes
  // place. In the last row a cut UTF-8 sequence appears in the message as one replacement
  // character, so the message stays valid text.
  const Row rows[] = {
      {nullptr, KeepSandboxes::none, ""},
      {"failed", KeepSandboxes::failed, ""},
      {"all", KeepSandboxes::all, ""},
      {"", std::nullopt, "VCL_KEEP_SANDBOX is ``, should be `failed` or `all`."},
      {"none", std::nullopt, "VCL_KEEP_SANDBOX is `none`, should be `failed` or `all`."},
      {"ALL", std::nullopt, "VCL_KEEP_SANDBOX is `ALL`, should be `failed` or `all`."},
      {" failed", std::nullopt, "VCL_KEEP_SANDBOX is ` failed`, should be `failed` or `all`."},
      {"fail\xC3", std::nullopt, "VCL_KEEP_SANDBOX is `fail\uFFFD`, should be `failed` or `all`."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value != nullptr ? row.value : "unset");
    // A null pointer cannot be made into a std::string, so the unset case has to choose the empty
    // table before any pair is built.
    const Vars vars = row.value == nullptr ? Vars{} : Vars{{"VCL_KEEP_SANDBOX", row.value}};
    runner::EnvSettings read;
    // The default RunSettings carries no options, so nothing from a command line can influence the
    // result.
    const auto fatal = runner::read_environment(runner::EnvPhase::run, fake_env(vars), RunSettings(), read);
    if (row.mode) {
      // The message is streamed only when the assertion fails, which is just when `fatal` holds a
      // value to dereference.
      ASSERT_FALSE(fatal) << fatal->message;
      EXPECT_EQ(read.keep, *row.mode);
    } else {
      ASSERT_TRUE(fatal);
      EXPECT_EQ(fatal->message, row.message);
    }
  }
}

// The lookup passes bytes through: a cut UTF-8 sequence comes back untouched. Deciding that such a
// value counts as unset, or showing it with replacement characters, is left to the code that reads
// the variable.
TEST(EnvLookupTest, ReadsProcessEnvironmentAsItIs) {
  // Each variable is put back as it was, whatever the assertions below do.
  const test_support::ScopedEnv plain("VCL_SETTINGS_TEST_PLAIN", "caf\xC3\xA9");
  const test_support::ScopedEnv empty("VCL_SETTINGS_TEST_EMPTY", "");
  const test_support::ScopedEnv broken("VCL_SETTINGS_TEST_BROKEN", "caf\xC3");
  // Kept apart from the empty variable above it: this name must give nullopt, the other an empty
  // string.
  const test_support::ScopedEnv absent("VCL_SETTINGS_TEST_ABSENT", std::nullopt);
  // Made after the variables are in place, so the test does not depend on whether values are read
  // now or at each call.
  const runner::EnvLookup env = runner::process_env_lookup();
  EXPECT_EQ(env("VCL_SETTINGS_TEST_PLAIN"), "caf\xC3\xA9");
  EXPECT_EQ(env("VCL_SETTINGS_TEST_EMPTY"), "");
  EXPECT_EQ(env("VCL_SETTINGS_TEST_BROKEN"), "caf\xC3");
  EXPECT_EQ(env("VCL_SETTINGS_TEST_ABSENT"), std::nullopt);
}

// The variables read with the command line, and the worker count, take text: a value that
// is not valid UTF-8 (a cut sequence, an encoded surrogate) counts as unset.
TEST(EnvLookupTest, TextVariablesThatAreNotUtf8CountAsUnset) {
  for (const char* bad : {"caf\xC3", "\xED\xA0\x80"}) {
    SCOPED_TRACE(bad);
    // With a malformed gate value the option is refused just as if the variable were missing.
    expect_error({.args = {"-Z", "unstable-options"},
                  .env = {{"VCL_ENABLE_UNSTABLE", bad}},
                  .message = "the option `Z` is only accepted on the nightly compiler"});
    // Any readable text other than `0` would give true here, so false proves that the value was
    // dropped and not merely compared.
    EXPECT_FALSE(settings_of({}, {{"VCL_TEST_NOCAPTURE", bad}}).no_capture);
    EXPECT_FALSE(settings_of({"-Z", "unstable-options"}, {GATE, {"VCL_TEST_SHUFFLE", bad}}).shuffle);
    // A readable but wrong seed is fatal, as BadVariablesAreFatal shows. Here the parse must
    // succeed and leave the seed empty.
    EXPECT_FALSE(settings_of({"-Z", "unstable-options"}, {GATE, {"VCL_TEST_SHUFFLE_SEED", bad}}).shuffle_seed);
    EXPECT_EQ(settings_of({"-Z", "unstable-options", "--report-time"}, {GATE, {"VCL_TEST_TIME_UNIT", bad}})
                  .time_options->unit.warn,
              std::chrono::milliseconds(50));
    runner::EnvSettings read;
    // The worker count is the one variable of the run phase checked here. Others of that phase,
    // such as VCL_KEEP_SANDBOX, reject malformed bytes with a message instead.
    EXPECT_FALSE(runner::read_environment(runner::EnvPhase::run, fake_env({{"VCL_TEST_THREADS", bad}}),
                                          RunSettings(), read));
    EXPECT_EQ(read.test_threads, std::nullopt);
  }
}

// The run's variables, each read raw: unset gives the default, any other value is accepted or
// is the message of the failure report that ends the run.

// Reads `variable` set to each row's value (unset for none) in the run phase: what `read`
// takes of the settings is the row's `expected`, or the run fails with the row's message.
template <typename Row, std::size_t N, typename Read>
void check_run_variable(const std::string& variable, const Row (&rows)[N], Read read_value) {
  // An empty `message` marks an accepted value, so a rejected row must state its text. The ASSERT
  // macros return from this helper, and thus a row that fails one of them also skips the rows
  // after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value == nullptr ? "(unset)" : row.value);
    const Vars vars = row.value == nullptr ? Vars{} : Vars{{variable, row.value}};
    // Made anew for each row, so a value stored by one row cannot make the next one pass.
    runner::EnvSettings read;
    const auto fatal = runner::read_environment(runner::EnvPhase::run, fake_env(vars), RunSettings(), read);
    if (row.message.empty()) {
      ASSERT_FALSE(fatal) << fatal->message;
      EXPECT_EQ(read_value(read), row.expected);
    } else {
      ASSERT_TRUE(fatal);
      EXPECT_EQ(fatal->message, row.message);
    }
  }
}

// Zero, in any number of digits, means no timeout, which is not the same as leaving the variable
// unset and getting ten seconds.
TEST(RunEnvironmentTest, ChildTimeoutIsTenSecondsUnsetNoneAtZeroElseWholeSecondsToOneMillion) {
  struct Row {
    const char* value;
    std::optional<std::chrono::seconds> expected;
    std::string message;  // when the value is rejected
  };
  // Digits alone that exceed the limit get the message with "at most 1000000"; text with any other
  // character gets the shorter one, even `+1000001` or `2000000.5`. The limit is on the value, not
  // the length, so `0001000000` passes. 18446744073709551617 is 2^64 + 1 and would wrap to 1 if
  // overflow went unnoticed. The last literal is split because a hex escape would otherwise
  // swallow the `2` after it.
  const Row rows[] = {
      {.value = nullptr, .expected = std::chrono::seconds(10), .message = ""},
      {.value = "0", .expected = std::nullopt, .message = ""},
      {.value = "000", .expected = std::nullopt, .message = ""},
      {.value = "1", .expected = std::chrono::seconds(1), .message = ""},
      {.value = "007", .expected = std::chrono::seconds(7), .message = ""},
      {.value = "1000000", .expected = std::chrono::seconds(1000000), .message = ""},
      {.value = "0001000000", .expected = std::chrono::seconds(1000000), .message = ""},
      {.value = "1000001",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `1000001`, should be a positive integer of at most 1000000."},
      {.value = "0001000001",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `0001000001`, should be a positive integer of at most 1000000."},
      {.value = "18446744073709551615",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `18446744073709551615`, should be a positive integer of at most 1000000."},
      {.value = "18446744073709551617",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `18446744073709551617`, should be a positive integer of at most 1000000."},
      {.value = "+1000001",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `+1000001`, should be a positive integer."},
      {.value = "1000001 ",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `1000001 `, should be a positive integer."},
      {.value = "2000000.5",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `2000000.5`, should be a positive integer."},
      {.value = "", .expected = std::nullopt, .message = "VCL_CHILD_TIMEOUT is ``, should be a positive integer."},
      {.value = "2 ", .expected = std::nullopt, .message = "VCL_CHILD_TIMEOUT is `2 `, should be a positive integer."},
      {.value = "\xff" "2\xe2\x82",
       .expected = std::nullopt,
       .message = "VCL_CHILD_TIMEOUT is `\xef\xbf\xbd" "2\xef\xbf\xbd`, should be a positive integer."},
  };
  check_run_variable("VCL_CHILD_TIMEOUT", rows, [](const runner::EnvSettings& read) { return read.child_timeout; });
}

// The words must match exactly: upper case, a trailing space and the empty string are all refused.
TEST(RunEnvironmentTest, LeakModeIsWarnUnsetElseOneOfThreeWords) {
  struct Row {
    const char* value;
    proc::LeakMode expected;
    std::string message;  // when the value is rejected
  };
  // `.expected = {}` in the rejected rows only fills the member; with a message present the helper
  // compares the message and ignores it.
  const Row rows[] = {
      {.value = nullptr, .expected = proc::LeakMode::warn, .message = ""},
      {.value = "warn", .expected = proc::LeakMode::warn, .message = ""},
      {.value = "fail", .expected = proc::LeakMode::fail, .message = ""},
      {.value = "ignore", .expected = proc::LeakMode::ignore, .message = ""},
      {.value = "", .expected = {}, .message = "VCL_LEAK is ``, should be `warn`, `fail` or `ignore`."},
      {.value = "FAIL", .expected = {}, .message = "VCL_LEAK is `FAIL`, should be `warn`, `fail` or `ignore`."},
      {.value = "fail ", .expected = {}, .message = "VCL_LEAK is `fail `, should be `warn`, `fail` or `ignore`."},
      {.value = "f\xff", .expected = {}, .message = "VCL_LEAK is `f\xef\xbf\xbd`, should be `warn`, `fail` or `ignore`."},
  };
  check_run_variable("VCL_LEAK", rows, [](const runner::EnvSettings& read) { return read.leak; });
}

// Names are accepted without the SIG prefix and in upper case only. Numbers are refused, and so is
// STOP, which is a signal but not one of the seven.
TEST(RunEnvironmentTest, TimeoutSignalIsTermUnsetElseOneOfSevenNames) {
  struct Row {
    const char* value;
    int expected;
    std::string message;  // when the value is rejected
  };
  // The ending common to all rejected rows, so each row shows just how its value is quoted.
  const std::string should = ", should be `TERM`, `INT`, `QUIT`, `HUP`, `USR1`, `USR2` or `KILL`.";
  // The 0 in the rejected rows is filler and is not compared. An undecodable byte is again shown
  // as a replacement character.
  const Row rows[] = {
      {nullptr, SIGTERM, ""}, {"TERM", SIGTERM, ""}, {"INT", SIGINT, ""},   {"QUIT", SIGQUIT, ""},
      {"HUP", SIGHUP, ""},    {"USR1", SIGUSR1, ""}, {"USR2", SIGUSR2, ""}, {"KILL", SIGKILL, ""},
      {"", 0, "VCL_TIMEOUT_SIGNAL is ``" + should},
      {"SIGINT", 0, "VCL_TIMEOUT_SIGNAL is `SIGINT`" + should},
      {"int", 0, "VCL_TIMEOUT_SIGNAL is `int`" + should},
      {"2", 0, "VCL_TIMEOUT_SIGNAL is `2`" + should},
      {"STOP", 0, "VCL_TIMEOUT_SIGNAL is `STOP`" + should},
      {"INT\xff", 0, "VCL_TIMEOUT_SIGNAL is `INT\xef\xbf\xbd`" + should},
  };
  check_run_variable("VCL_TIMEOUT_SIGNAL", rows, [](const runner::EnvSettings& read) { return read.timeout_signal; });
}

// Zero switches the notice off and leaves the optional empty, while an unset variable gives 1000
// milliseconds.
TEST(RunEnvironmentTest, SlowRunThresholdIsASecondUnsetNoneAtZeroElseMilliseconds) {
  struct Row {
    const char* value;
    std::optional<std::chrono::milliseconds> expected;
    std::string message;  // when the value is rejected
  };
  const std::string should = ", should be a number of milliseconds, 0 for no notice.";
  // Signs, fractions and units are refused. The last value is 2^64, one past the 64-bit range, and
  // gets the same message as text that is no number at all.
  const Row rows[] = {
      {nullptr, std::chrono::milliseconds(1000), ""},
      {"0", std::nullopt, ""},
      {"00", std::nullopt, ""},
      {"250", std::chrono::milliseconds(250), ""},
      {"0100", std::chrono::milliseconds(100), ""},
      {"", std::nullopt, "VCL_SLOW_MS is ``" + should},
      {"-1", std::nullopt, "VCL_SLOW_MS is `-1`" + should},
      {"1.5", std::nullopt, "VCL_SLOW_MS is `1.5`" + should},
      {"1s", std::nullopt, "VCL_SLOW_MS is `1s`" + should},
      {"18446744073709551616", std::nullopt, "VCL_SLOW_MS is `18446744073709551616`" + should},
  };
  check_run_variable("VCL_SLOW_MS", rows, [](const runner::EnvSettings& read) { return read.slow_run; });
}

// The first invalid variable of the run names the failure, in the table's order; the option
// --test-threads wins over its variable, whatever that holds.
TEST(RunEnvironmentTest, ThreadsBeforeTimeoutBeforeLeakAndTheOptionSilencesItsVariable) {
  // Every variable here is wrong, so the message that comes back shows which one was read first.
  const Vars all_bad = {{"VCL_TEST_THREADS", "0"}, {"VCL_CHILD_TIMEOUT", "x"}, {"VCL_LEAK", "x"}};
  runner::EnvSettings read;
  auto fatal = runner::read_environment(runner::EnvPhase::run, fake_env(all_bad), RunSettings(), read);
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->message, "VCL_TEST_THREADS is `0`, should be a positive integer.");
  // With a count from the command line the bad threads variable is passed over, and the next in
  // order, the timeout, is reported.
  RunSettings with_option;
  with_option.test_threads = 3;
  fatal = runner::read_environment(runner::EnvPhase::run, fake_env(all_bad), with_option, read);
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->message, "VCL_CHILD_TIMEOUT is `x`, should be a positive integer.");
  // The timeout is unset and takes its default, so reading gets as far as the leak mode before it
  // fails.
  fatal = runner::read_environment(runner::EnvPhase::run, fake_env({{"VCL_TEST_THREADS", "+2"}, {"VCL_LEAK", "x"}}),
                                   RunSettings(), read);
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->message, "VCL_LEAK is `x`, should be `warn`, `fail` or `ignore`.");
  // The struct is filled as reading goes on: the count parsed before the failure is already
  // stored. A caller that gets a fatal error must therefore expect a partly filled struct.
  EXPECT_EQ(read.test_threads, 2u);
}

// No value is an error here. Unset and exactly `0` mean off, exactly `full` means full, and
// everything else gives the short form, including `FULL`, the empty string and bytes that are not
// UTF-8.
TEST(ProcessEnvironmentTest, BacktraceStyleOfEachValue) {
  struct Row {
    const char* value;
    suite::BacktraceStyle style;
  };
  const Row rows[] = {
      {nullptr, suite::BacktraceStyle::off},        {"0", suite::BacktraceStyle::off},
      {"1", suite::BacktraceStyle::short_form},      {"", suite::BacktraceStyle::short_form},
      {"full", suite::BacktraceStyle::full},         {"FULL", suite::BacktraceStyle::short_form},
      {"\xff", suite::BacktraceStyle::short_form},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value == nullptr ? "(unset)" : row.value);
    const Vars vars = row.value == nullptr ? Vars{} : Vars{{"VCL_BACKTRACE", row.value}};
    runner::EnvSettings read;
    // This variable belongs to the process phase, so the reader is called with that phase and not
    // with the one used for the run's variables.
    EXPECT_FALSE(runner::read_environment(runner::EnvPhase::process, fake_env(vars), RunSettings(), read));
    EXPECT_EQ(read.backtrace, row.style);
  }
}

}  // namespace

namespace {

// What the variables set, in a form that compares.
auto run_fields(const runner::EnvSettings& s) {
  // Copies the fields into one tuple, so a single EXPECT_EQ covers them all. A field added to
  // EnvSettings must be added here too, or the table test below will not notice a wrong default
  // for it.
  return std::tuple(s.child_timeout, s.leak, s.keep, s.backtrace, s.timeout_signal, s.slow_run, s.test_threads);
}
// The same idea for what the parser takes from variables. Fields set by options alone are left
// out, as they are the same on both sides of the comparison.
auto command_line_fields(const RunSettings& s) {
  // The thresholds are flattened to plain counts, which compare without an equality operator on
  // their own type. With the defaults this gives 50, 100, 500, 1000, 500, 1000; without time
  // options it stays empty.
  std::vector<std::int64_t> times;
  if (s.time_options) {
    for (const runner::TimeThresholds* t : {&s.time_options->unit, &s.time_options->integration,
                                            &s.time_options->doc_example}) {
      times.insert(times.end(), {t->warn.count(), t->critical.count()});
    }
  }
  return std::tuple(s.no_capture, s.shuffle, s.shuffle_seed, times);
}

// The default each row documents (the manual's term line) is what the variable means unset:
// given that value, every variable reads as if it were absent.
TEST(EnvironmentTableTest, EachDocumentedDefaultMeansWhatUnsetMeans) {
  // Goes through the runner's own table, so a variable added there is checked without a change
  // here, provided that its documented default can be given as a value.
  for (const runner::EnvSpec& spec : runner::environment_table) {
    SCOPED_TRACE(spec.name);
    // These two defaults are descriptions, not values one could set, so there is nothing to feed
    // back.
    if (spec.default_value == "unset" || spec.default_value == "the processors available") continue;
    const Vars given = {{std::string(spec.name), std::string(spec.default_value)}};
    // Variables of this phase are consumed by the parser, so they are compared through parsed
    // settings instead of a call to read_environment.
    if (spec.phase == runner::EnvPhase::command_line) {
      // With the options that make every variable of the phase read.
      const std::vector<std::string> args = {"-Z", "unstable-options", "--report-time"};
      Vars with_gate = given;
      // Both sides of the comparison get the gate variable. Without it `-Z` would be refused and
      // the parse would fail before any default could be compared.
      with_gate.push_back(GATE);
      EXPECT_EQ(command_line_fields(settings_of(args, with_gate)), command_line_fields(settings_of(args, {GATE})));
      continue;
    }
    // Two separate structs, one read with an empty table and one with the documented default, so
    // neither result can carry over into the other.
    runner::EnvSettings unset;
    runner::EnvSettings set;
    ASSERT_FALSE(runner::read_environment(spec.phase, fake_env({}), RunSettings(), unset));
    ASSERT_FALSE(runner::read_environment(spec.phase, fake_env(given), RunSettings(), set));
    EXPECT_EQ(run_fields(set), run_fields(unset));
  }
}

}  // namespace
