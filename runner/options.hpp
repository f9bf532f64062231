#pragma once
// The runner's options in the order the help lists them: spellings, kinds, the help's value
// names and descriptions, the values an option accepts and what a shell completes them to.
// Shared by the parser, the help, the manual's option lines and the completions
// (tools/gen_docs.cpp), so none of them drifts.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace runner::options {

// flag: no value; value: exactly one value; repeatable: one value per occurrence, any number.
enum class Arity { flag, value, repeatable };

// Whether an option needs -Z unstable-options, and what its refusal calls it.
enum class Gate { none, flag, option };

// What a shell completes an option's value to: none for a flag; choices: the fixed values of
// the value name ("auto|always|never"), the only values the option accepts; file: a path;
// cases: a case's name; number: nothing to offer.
enum class Completion { none, choices, file, cases, number };

// One option. `short_name` is '\0' when there is none, `long_name` empty when there is none;
// a hidden option is accepted but left out of the help. `value_name` is the help's and the
// manual's name of the value; for choices, the values themselves, split at '|'.
struct OptionSpec {
  char short_name;
  std::string_view long_name;
  Arity arity;
  std::string_view value_name;
  std::string_view description;
  Gate gate = Gate::none;
  bool hidden = false;
  Completion completion = Completion::none;
};

inline constexpr std::array<OptionSpec, 24> option_table{{
    {'\0', "include-ignored", Arity::flag, "", "Run ignored and not ignored tests"},
    {'\0', "ignored", Arity::flag, "", "Run only ignored tests"},
    {'\0', "force-run-in-process", Arity::flag, "",
     "Forces tests to run in-process when the build ends the process on a failure", Gate::flag},
    {'\0', "exclude-should-panic", Arity::flag, "", "Excludes tests marked as should_panic", Gate::flag},
    {'\0', "test", Arity::flag, "", "Run tests and not benchmarks"},
    {'\0', "bench", Arity::flag, "", "Run benchmarks instead of tests"},
    {'\0', "list", Arity::flag, "", "List all tests and benchmarks"},
    {'\0', "fail-fast", Arity::flag, "", "Don't start new tests after the first failure", Gate::flag},
    {'h', "help", Arity::flag, "", "Display this message"},
    {'\0', "logfile", Arity::value, "PATH", "Write logs to the specified file (deprecated)", Gate::none, false,
     Completion::file},
    {'\0', "no-capture", Arity::flag, "",
     "don't capture stdout/stderr of each task, allow printing directly"},
    {'\0', "test-threads", Arity::value, "n_threads",
     "Number of threads used for running tests in parallel", Gate::none, false, Completion::number},
    {'\0', "skip", Arity::repeatable, "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)", Gate::none, false,
     Completion::cases},
    {'q', "quiet", Arity::flag, "",
     "Display one character per test instead of one line. Alias to --format=terse"},
    {'\0', "exact", Arity::flag, "", "Exactly match filters rather than by substring"},
    {'\0', "color", Arity::value, "auto|always|never",
     "Configure coloring of output:\n"
     "    auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "    always = always colorize output;\n"
     "    never  = never colorize output;\n",
     Gate::none, false, Completion::choices},
    {'\0', "format", Arity::value, "pretty|terse|json|junit",
     "Configure formatting of output:\n"
     "    pretty = Print verbose output;\n"
     "    terse  = Display one character per test;\n"
     "    json   = Output a json document;\n"
     "    junit  = Output a JUnit document\n",
     Gate::none, false, Completion::choices},
    {'\0', "show-output", Arity::flag, "", "Show captured stdout of successful tests"},
    {'Z', "", Arity::value, "unstable-options",
     "Enable nightly-only flags:\n"
     "    unstable-options = Allow use of experimental features",
     Gate::none, false, Completion::choices},
    {'\0', "report-time", Arity::flag, "",
     "Show execution time of each test.\n"
     "\n"
     "Threshold values for colorized output can be configured via\n"
     "`VCL_TEST_TIME_UNIT`, `VCL_TEST_TIME_INTEGRATION` and\n"
     "`VCL_TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
     "is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "Not available for --format=terse", Gate::flag},
    {'\0', "ensure-time", Arity::flag, "",
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "Threshold values for this option can be configured via\n"
     "`VCL_TEST_TIME_UNIT`, `VCL_TEST_TIME_INTEGRATION` and\n"
     "`VCL_TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test.", Gate::flag},
    {'\0', "shuffle", Arity::flag, "", "Run tests in random order", Gate::flag},
    {'\0', "shuffle-seed", Arity::value, "SEED",
     "Run tests in random order; seed the random number generator with SEED", Gate::option, false,
     Completion::number},
    {'\0', "nocapture", Arity::flag, "", "Deprecated, use `--no-capture`", Gate::none, true},
}};

// Position of an option in option_table, by long name or by short letter.
constexpr std::optional<std::size_t> find_long(std::string_view name) {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    if (!option_table[i].long_name.empty() && option_table[i].long_name == name) return i;
  }
  return std::nullopt;
}
constexpr std::optional<std::size_t> find_short(std::string_view letter) {
  for (std::size_t i = 0; i < option_table.size(); ++i) {
    const char s = option_table[i].short_name;
    if (s != '\0' && letter.size() == 1 && letter[0] == s) return i;
  }
  return std::nullopt;
}

// Every option that takes a value says what it completes to, and no flag does.
constexpr bool completions_match_arity() {
  for (const OptionSpec& spec : option_table) {
    if ((spec.arity == Arity::flag) != (spec.completion == Completion::none)) return false;
  }
  return true;
}
static_assert(completions_match_arity(), "an option with a value needs its completion, a flag none");

// The number of values of a choices option, and the value at `index`: its value name split
// at '|'.
constexpr std::size_t choice_count(const OptionSpec& spec) {
  std::size_t count = 1;
  for (const char c : spec.value_name) count += c == '|' ? 1 : 0;
  return count;
}
constexpr std::string_view choice(const OptionSpec& spec, std::size_t index) {
  std::string_view rest = spec.value_name;
  for (; index > 0; --index) rest.remove_prefix(rest.find('|') + 1);
  return rest.substr(0, rest.find('|'));
}

// An option of the table named by its long name, or by its letter when it has no long
// name, checked while compiling: a name the table does not have does not compile.
class Name {
 public:
  consteval Name(const char* name) : index_(resolve(name)) {}
  constexpr std::size_t index() const { return index_; }

 private:
  static consteval std::size_t resolve(std::string_view name) {
    if (const auto index = find_long(name)) return *index;
    if (const auto index = find_short(name)) return *index;
    throw "no option of this name in option_table";
  }
  std::size_t index_;
};

}  // namespace runner::options
