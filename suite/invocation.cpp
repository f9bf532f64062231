#include "suite/invocation.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "io/os.hpp"
#include "proc/wait_status.hpp"
#include "suite/check.hpp"
#include "suite/config.hpp"
#include "proc/process.hpp"
#include "suite/rerun.hpp"
#include "suite/run_notice.hpp"
#include "text/debug_form.hpp"
#include "text/shell_quote.hpp"
#include "text/utf8.hpp"

namespace suite {

namespace fs = std::filesystem;

namespace {

// Serves three uses that must agree: the end of the variable name in locate_cli_executable, the
// file name looked for beside the suite, and the program name given to spawn_and_capture.
constexpr std::string_view CLI_NAME = "vrin";

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// An entry without "=" counts as a name as a whole. The view points into `entry`, so it must not
// outlive that text.
std::string_view name_of_entry(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The names of the variables that begin with the executable-path prefix and are valid
// Unicode, the prefix removed, in the order the environment lists them.
std::vector<std::string> prefixed_names() {
  std::vector<std::string> names;
  for (const std::string& entry : io::environment()) {
    const std::string_view name = name_of_entry(entry);
    if (name.size() >= BIN_EXE_PREFIX.size() && name.substr(0, BIN_EXE_PREFIX.size()) == BIN_EXE_PREFIX &&
        text::is_valid_utf8(name)) {
      names.emplace_back(name.substr(BIN_EXE_PREFIX.size()));
    }
  }
  return names;
}

bool starts_with_folded(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (ascii_upper(text[i]) != upper_prefix[i]) return false;
  }
  return true;
}

bool contains_folded(std::string_view text, std::string_view upper_needle) {
  for (std::size_t at = 0; at + upper_needle.size() <= text.size(); ++at) {
    if (starts_with_folded(text.substr(at), upper_needle)) return true;
  }
  return false;
}

// The names the suite reads besides the executable-path variable, as the runner's
// configuration lists them.
bool read_by_suite(std::string_view name) {
  if (name == RUNNER_VARIABLE) return true;
  const std::vector<std::string>& read_names = config().read_variables;
  return std::find(read_names.begin(), read_names.end(), name) != read_names.end();
}

// Variables that look like a misspelt VCL_BIN_EXE_vrin: a name that begins with "VCL_" and
// holds "BIN" or "VRIN", in any case, is valid Unicode and is not one the suite reads, in the
// order the environment lists them. Those with the executable-path prefix are among them.
std::vector<std::string> near_misses(const std::string& variable) {
  std::vector<std::string> names;
  for (const std::string& entry : io::environment()) {
    const std::string_view name = name_of_entry(entry);
    if (name == variable || !starts_with_folded(name, "VCL_") || !text::is_valid_utf8(name) || read_by_suite(name)) {
      continue;
    }
    if (contains_folded(name, "BIN") || contains_folded(name, "VRIN")) names.emplace_back(name);
  }
  return names;
}

[[noreturn]] void fail_unset(const std::string& variable, const std::vector<std::string>& names,
                             const std::vector<std::string>& misses) {
  std::string message = "`" + variable + "` is unset\nhelp: ";
  if (names.empty()) {
    message += "if this is running within a unit test, move it to an integration test to gain access to `" +
               variable + "`";
  } else {
    message += "available binary names are ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) message += ", ";
      message += "\"" + names[i] + "\"";
    }
  }
  // Near misses outside the prefix's family are not binary names; each gets a line of its own.
  for (const std::string& miss : misses) {
    if (miss.starts_with(BIN_EXE_PREFIX)) continue;
    message += "\nhelp: `" + miss + "` is set and looks like a misspelling of `" + variable +
               "`: the vrin beside the suite is not tested in its place";
  }
  fail("{}", message);
}

std::string variable_name() { return std::string(BIN_EXE_PREFIX) + std::string(CLI_NAME); }

// "vrin" beside the suite's own executable (or beside its "deps" directory), when it exists;
// empty otherwise.
fs::path beside_suite() {
  const fs::path own = own_executable();
  if (own.empty()) return {};
  fs::path dir = own.parent_path();
  // Test executables may sit one level down in "deps"; the tool lies beside it.
  if (dir.filename() == "deps") dir = dir.parent_path();
  fs::path candidate = dir / (std::string(CLI_NAME) + std::string(io::EXECUTABLE_SUFFIX));
  return io::exists(candidate) ? candidate : fs::path();
}

}  // namespace

// ---- Exit status and lookup error -------------------------------------------------------

ExitStatus ExitStatus::from_wait_status(int wait_status) {
  const proc::ChildEnd end = proc::child_end(wait_status);
  ExitStatus status;
  status.exited = end.exited;
  status.exit_code = end.exit_code;
  status.signal = end.signal;
  return status;
}

std::optional<std::int32_t> ExitStatus::code() const {
  if (!exited) return std::nullopt;
  return static_cast<std::int32_t>(exit_code);
}

std::string debug_form(const ExitStatus& status) {
  if (status.exited) return "ExitStatus(ExitStatus(" + std::to_string(status.exit_code) + "))";
  return "ExitStatus(Signal(" + std::to_string(status.signal) + "))";
}

std::string debug_form(const LookupError& error) {
  if (!error.cause) return "LookupError { cause: None }";
  return "LookupError { cause: Some(NotFoundError { path: " + text::debug_form(error.cause->path) + " }) }";
}

// ---- CliCommand -------------------------------------------------------------------------

CliCommand& CliCommand::add_arg(std::string_view arg) {
  args_.emplace_back(arg);
  return *this;
}

CliCommand& CliCommand::set_env(std::string_view name, std::string_view value) {
  return change_env(name, std::string(value));
}

CliCommand& CliCommand::unset_env(std::string_view name) { return change_env(name, std::nullopt); }

// A later change of a variable replaces the earlier one in its place, so the variables keep
// the order in which they were first changed.
CliCommand& CliCommand::change_env(std::string_view name, std::optional<std::string> value) {
  const auto same_name = [&](const auto& change) { return change.first == name; };
  if (const auto found = std::find_if(env_changes_.begin(), env_changes_.end(), same_name);
      found != env_changes_.end()) {
    found->second = std::move(value);
  } else {
    env_changes_.emplace_back(std::string(name), std::move(value));
  }
  return *this;
}

CliCommand& CliCommand::set_stdin(std::string_view bytes) {
  stdin_ = std::string(bytes);
  return *this;
}

// Walks `base` once, replacing in place, then appends what was not found there. With base A=1,
// B=2, A=3 and the changes A to x, C to y and B removed, the result is A=x, C=y: the first A is
// replaced, B and the second A are dropped, and C is added at the end.
std::vector<std::string> CliCommand::child_environment(const std::vector<std::string>& base) const {
  std::vector<std::string> out;
  out.reserve(base.size() + env_changes_.size());
  std::vector<bool> placed(env_changes_.size(), false);
  for (const std::string& entry : base) {
    const std::string_view name = name_of_entry(entry);
    std::size_t i = 0;
    while (i < env_changes_.size() && env_changes_[i].first != name) ++i;
    if (i == env_changes_.size()) {
      out.push_back(entry);
      continue;
    }
    // A changed variable keeps its place; later duplicates of it are dropped.
    if (env_changes_[i].second && !placed[i]) out.push_back(env_changes_[i].first + "=" + *env_changes_[i].second);
    // Set for removed variables as well, and on the first match, so the loop below does not add a
    // variable a second time.
    placed[i] = true;
  }
  for (std::size_t i = 0; i < env_changes_.size(); ++i) {
    if (env_changes_[i].second && !placed[i]) out.push_back(env_changes_[i].first + "=" + *env_changes_[i].second);
  }
  return out;
}

// "vrin hook-idle": how the notices name a run, the arguments as a shell would take them.
std::string CliCommand::shown_command() const {
  std::string command(CLI_NAME);
  for (const std::string& arg : args_) command += " " + text::shell_word(arg);
  return command;
}

proc::IoResult<InvocationResult> CliCommand::run_and_capture() const {
  proc::SpawnRequest request;
  request.program = program_;
  request.argv.reserve(1 + wrapper_args_.size() + args_.size());
  request.argv.push_back(program_);
  request.argv.insert(request.argv.end(), wrapper_args_.begin(), wrapper_args_.end());
  request.argv.insert(request.argv.end(), args_.begin(), args_.end());
  request.envp = child_environment(environment_snapshot());
  request.input = stdin_;
  request.name = std::string(CLI_NAME);
  request.time_limit = config().child_timeout;
  request.leak = config().leak;
  request.timeout_signal = config().timeout_signal;
  request.output_limit = OUTPUT_LIMIT;
  // While sandboxes are kept: the snapshot before the start, the bundle after the end.
  RunRecording recording = RunRecording::start(request, env_changes_);
  const bool in_block = recording.active();
  RunWatch watch(shown_command(), config().slow_run);
  // What vrin wrote before an error ended the run (a time limit's grace included) is shown
  // with the failure, by the notice or the block.
  // spawn_and_capture writes `partial` only once vrin has started; a status no wait gives
  // marks a run that never did.
  constexpr int NEVER_STARTED = -1;
  proc::RawRun partial;
  partial.wait_status = NEVER_STARTED;
  proc::IoResult<proc::RawRun> raw = proc::spawn_and_capture(request, &partial);
  watch.finish(raw, partial, in_block, raw.ok() || partial.wait_status != NEVER_STARTED);
  recording.finish(raw, partial);
  if (!raw.ok()) return raw.error();
  return InvocationResult{ExitStatus::from_wait_status(raw.value().wait_status), std::move(raw.value().out),
                          std::move(raw.value().err)};
}

// ---- Finding vrin -----------------------------------------------------------------------

fs::path own_executable() { return io::own_executable(); }

fs::path locate_cli_executable() {
  const std::string variable = variable_name();
  if (const std::optional<std::string> value = io::env_value(variable.c_str())) return io::utf8_path(*value);
  // A variable of the same family that is set (VCL_BIN_EXE_VRIN, say) was most likely meant
  // for this one: the stand-in beside the suite is not taken in its place, so that a wrong
  // name never passes silently with the wrong vrin.
  // So is any variable that looks like one (VCL_BIN, VCL_VRIN_PATH).
  const std::vector<std::string> misses = near_misses(variable);
  if (misses.empty()) {
    if (fs::path candidate = beside_suite(); !candidate.empty()) return candidate;
  }
  fail_unset(variable, prefixed_names(), misses);
}

std::optional<fs::path> stand_in_taken() {
  const std::string variable = variable_name();
  if (io::env_value(variable.c_str()) || !near_misses(variable).empty()) return std::nullopt;
  fs::path candidate = beside_suite();
  if (candidate.empty()) return std::nullopt;
  return candidate;
}

io::Result<CliCommand, LookupError> cli_command() {
  const fs::path path = locate_cli_executable();
  if (!io::is_regular_file(path)) return LookupError{NotFoundError{io::path_text(path)}};
  // A path without a slash would be searched in PATH by the spawn (or by a wrapper), which
  // may find another program or none; "./" makes it name the file just checked.
  const std::string vrin = io::path_text(path.has_parent_path() ? path : fs::path(".") / path);

  const std::optional<std::string> wrapper = io::env_value(std::string(RUNNER_VARIABLE).c_str());
  if (!wrapper || !text::is_valid_utf8(*wrapper)) return CliCommand(vrin, {});
  std::vector<std::string> pieces;
  const std::string_view value(*wrapper);
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = value.find(' ', start);
    pieces.emplace_back(value.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  std::string program = std::move(pieces.front());
  std::vector<std::string> wrapper_args(std::make_move_iterator(pieces.begin() + 1),
                                        std::make_move_iterator(pieces.end()));
  wrapper_args.push_back(vrin);
  return CliCommand(std::move(program), std::move(wrapper_args));
}

CliCommand hook_idle_command(const fs::path& home, std::string_view version) {
  CliCommand command = expect(cli_command(), "vrin binary must be built");
  const std::string home_text = io::path_text(home);
  command.add_arg("hook-idle");
  command.set_env("ZOR_HOME", home_text)
      .set_env("REZAZU_PLUGIN_ROOT", home_text)
      .set_env("HOME", home_text)
      .set_env("USERPROFILE", home_text)
      .set_env("ZOR_OVERRIDE_PKG_VERSION", version)
      .set_env("ZOR_TRAMPOLINE_GUARD", "1");
  command.unset_env("VRIN_ECHO_COMMUNE")
      .unset_env("VRIN_SESSION_ID")
      .unset_env("VRIN_HANDOFF_CHILD")
      .unset_env("VRIN_SKIP_RESUME");
  return command;
}

CliCommand version_remind_command(const fs::path& home, std::initializer_list<std::string_view> further_args) {
  CliCommand command = expect(cli_command(), "vrin binary must be built");
  const std::string home_text = io::path_text(home);
  command.add_arg("version-remind");
  for (std::string_view arg : further_args) command.add_arg(arg);
  command.set_env("ZOR_HOME", home_text)
      .set_env("HOME", home_text)
      .set_env("USERPROFILE", home_text)
      .set_env("ZOR_TRAMPOLINE_GUARD", "1");
  return command;
}

std::vector<std::string> environment_snapshot() {
  std::vector<std::string> out;
  for (std::string& entry : io::environment()) out.push_back(std::move(entry));
  return out;
}

}  // namespace suite
