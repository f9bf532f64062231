#include "vrin/hook_idle.hpp"


#include <chrono>
#include <compare>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "io/fd.hpp"
#include "io/file.hpp"
#include "io/os.hpp"
#include "text/json.hpp"
#include "text/render.hpp"
#include "vrin/atomic_file.hpp"
#include "vrin/block_reason.hpp"
#include "vrin/home.hpp"
#include "vrin/semver.hpp"

namespace vrin {

namespace {

namespace json = text::json;
namespace fs = std::filesystem;

bool stop_hook_active(const json::Value& payload) {
  const json::Value* member = payload.find("stop_hook_active");
  return member != nullptr && member->as_bool() != nullptr && *member->as_bool();
}

// A Perch belongs to this session when its record names the payload's session id; records
// that are not JSON objects name no session.
bool record_names_session(std::string_view record, std::string_view session_id) {
  const json::ParseResult parsed = json::parse(record);
  if (!parsed.ok()) return false;
  const std::string* id = json::string_member(*parsed, "session_id");
  return id != nullptr && *id == session_id;
}

bool perch_resolves(const std::vector<std::string>& records, std::string_view session_id) {
  for (const std::string& record : records) {
    if (record_names_session(record, session_id)) return true;
  }
  return false;
}

// The version text the Sentinel names; empty, which is no version, when there is no Sentinel
// or it names none.
std::string seen_version_text(const std::optional<std::string>& sentinel) {
  if (!sentinel) return {};
  const json::ParseResult parsed = json::parse(*sentinel);
  const std::string* text = parsed.ok() ? json::string_member(*parsed, "version") : nullptr;
  return text != nullptr ? *text : std::string();
}

// The outcome when the Sentinel could not be read, for the reason `error`.
HookIdleOutcome decide_unread_sentinel(std::error_code error, const std::string& current_text) {
  HookIdleOutcome outcome;
  if (error == std::errc::file_too_large) {
    // This program writes some twenty bytes; a file past the bound was written by something
    // else and holds no version worth keeping, whatever its start says. Replacing it is
    // what an unusable Sentinel gets; its content is not shown anywhere.
    outcome.diagnostics = text::render("vrin hook-idle: {} is larger than {} KiB; recording {}\n",
                                       SENTINEL_FILE, SENTINEL_LIMIT >> 10, current_text);
    outcome.sentinel = sentinel_json(current_text);
  } else {
    // Treating it as absent would overwrite a version nobody has seen announced yet.
    outcome.diagnostics = text::render(
        "vrin hook-idle: cannot read {}: {}; it is left as it is and nothing is announced\n",
        SENTINEL_FILE, error.message());
  }
  return outcome;
}

// `path` as a one-line message shows it: a name in a home may hold any byte.
std::string printable(const fs::path& path) { return shorten_for_message(io::path_text(path), 4096); }

// The info.json of the first directory under <home>/vrinery that has a "ready" file and
// whose record names `session_id`, if any: the decision needs no other. Every record is
// still read, so that each one too large to read is reported whatever the order of the
// directory. Entries that cannot be read are left out: one broken Perch must not hide the
// others.
std::vector<std::string> read_perch_records(const fs::path& home, std::string_view session_id) {
  std::vector<std::string> records;
  std::error_code error;
  fs::directory_iterator entries(home / "vrinery", error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& dir = entries->path();
    std::error_code ignored;
    if (!fs::is_directory(dir, ignored) || !fs::is_regular_file(dir / "ready", ignored)) continue;
    io::Result<std::string> record = io::read_file(dir / "info.json", RECORD_LIMIT);
    if (!record) {
      if (record.error() == std::errc::file_too_large) {
        print(io::STANDARD_ERROR,
              text::render("vrin hook-idle: {} is larger than {} MiB; it is skipped as unreadable\n",
                           printable(dir / "info.json"), RECORD_LIMIT >> 20));
      }
      continue;
    }
    if (records.empty() && record_names_session(*record, session_id)) {
      records.push_back(std::move(record).value());
    }
  }
  return records;
}

}  // namespace

SessionOrOutcome session_to_resolve(const HookIdleInputs& inputs) {
  HookIdleOutcome outcome;
  // VRIN_ECHO_COMMUNE=1 marks a run made for an echo-commune exchange, which must never
  // announce or record anything.
  if (inputs.echo_commune) return outcome;

  const json::ParseResult payload = json::parse(inputs.payload);
  const json::Value document = payload.value_or(json::Value());
  // The host is already continuing because of a stop hook: blocking again could loop.
  if (stop_hook_active(document)) return outcome;

  if (!inputs.home_set) {
    outcome.diagnostics = "vrin hook-idle: ZOR_HOME is not set; nothing to do\n";
    return outcome;
  }
  // An empty id identifies nothing.
  const std::string* session_id = json::string_member(document, "session_id");
  if (session_id == nullptr || session_id->empty()) return outcome;
  return *session_id;
}

std::optional<HookIdleOutcome> decide_without_sentinel(const HookIdleInputs& inputs,
                                                       std::string_view session) {
  HookIdleOutcome outcome;
  if (!perch_resolves(inputs.perch_records, session)) return outcome;
  const VersionParse current = parse_version(inputs.current_version);
  if (!current) {
    outcome.diagnostics = text::render(
        "vrin hook-idle: the current version `{}` is not a valid semver version: {}; "
        "the last seen version is left alone\n",
        shorten_for_message(inputs.current_version), current.error());
    return outcome;
  }
  return std::nullopt;
}

HookIdleOutcome decide_by_sentinel(const HookIdleInputs& inputs) {
  const std::string& current_text = inputs.current_version;
  if (!inputs.sentinel) return decide_unread_sentinel(inputs.sentinel.error(), current_text);

  HookIdleOutcome outcome;
  const std::string seen_text = seen_version_text(*inputs.sentinel);
  const VersionParse seen = parse_version(seen_text);
  if (!seen) {
    // First run, or a Sentinel nobody can use: start from the current version without an
    // announcement. The old content is not shown anywhere.
    if (*inputs.sentinel) {
      outcome.diagnostics = text::render(
          "vrin hook-idle: {} holds no usable version; recording {}\n", SENTINEL_FILE,
          current_text);
    }
    outcome.sentinel = sentinel_json(current_text);
    return outcome;
  }

  const Version current = *parse_version(current_text);
  const std::strong_ordering order = compare_precedence(*seen, current);
  if (order == 0) return outcome;
  outcome.sentinel = sentinel_json(current_text);
  if (order < 0) {
    outcome.output = block_decision(block_reason(*seen, current, inputs.changelog));
  }
  // A newer recorded version means a downgrade: nothing to announce, only record it so
  // that the next upgrade is announced from here.
  return outcome;
}

HookIdleOutcome decide_hook_idle(const HookIdleInputs& inputs) {
  SessionOrOutcome session = session_to_resolve(inputs);
  if (HookIdleOutcome* ended = std::get_if<HookIdleOutcome>(&session)) return std::move(*ended);
  if (std::optional<HookIdleOutcome> early =
          decide_without_sentinel(inputs, std::get<std::string>(session))) {
    return std::move(*early);
  }
  return decide_by_sentinel(inputs);
}

namespace {

SentinelRead read_sentinel(const fs::path& home) {
  io::Result<std::string> content = io::read_file(home / SENTINEL_FILE, SENTINEL_LIMIT);
  if (content) return std::optional<std::string>(std::move(content).value());
  if (content.error() == std::errc::no_such_file_or_directory) {
    return std::optional<std::string>();
  }
  return content.error();
}

// Prints the decision, then records the Sentinel, but only once standard output took all
// of the decision: a block decision the host never saw must come again at the next stop.
// Returns what went wrong, as diagnostic lines.
std::string deliver(const HookIdleOutcome& outcome, const fs::path& home) {
  std::string problems;
  if (const std::error_code error = io::write_all(io::STANDARD_OUTPUT, outcome.output)) {
    problems += text::render(
        "vrin hook-idle: standard output did not take the version announcement: {}; {} is "
        "kept so that the next stop announces again\n",
        error.message(), SENTINEL_FILE);
    return problems;
  }
  if (outcome.sentinel) {
    const fs::path target = home / SENTINEL_FILE;
    if (const std::error_code error = replace_file(target, *outcome.sentinel)) {
      problems += text::render("vrin hook-idle: cannot write {}: {}\n", io::path_text(target),
                               error.message());
    }
  }
  return problems;
}

// CHANGELOG.md's content; absent when there is none or it cannot be read. Of a changelog
// larger than CHANGELOG_LIMIT only the whole lines of its first CHANGELOG_LIMIT bytes, and a
// diagnostic says so.
std::optional<std::string> read_changelog() {
  const std::optional<fs::path> changelog = changelog_path();
  if (!changelog) return std::nullopt;
  io::Result<io::FilePrefix> content = io::read_file_prefix(*changelog, CHANGELOG_LIMIT);
  if (!content) return std::nullopt;
  if (content->cut) {
    // A heading cut in two could name another release ("## 1.2.34" read as "## 1.2.3"), so
    // what follows the last line feed is dropped.
    const std::size_t last_line_end = content->bytes.rfind('\n');
    content->bytes.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
    print(io::STANDARD_ERROR, text::render("vrin hook-idle: {} is larger than {} MiB; only the "
                                      "whole lines of its first {} MiB are read\n",
                                      printable(*changelog), CHANGELOG_LIMIT >> 20,
                                      CHANGELOG_LIMIT >> 20));
  }
  return std::move(content->bytes);
}

// This run's turn on the home: its lock, held until the descriptor closes. Absent, once
// standard error says why, when the run gives up its turn and announces nothing.
std::optional<io::UniqueFd> take_turn(const fs::path& home) {
  io::Result<io::UniqueFd> lock = lock_home(home, LOCK_PATIENCE);
  if (lock) return std::move(lock).value();
  if (lock.error() == std::errc::timed_out) {
    print(io::STANDARD_ERROR, lock_timeout_message("hook-idle", home, "this stop announces nothing"));
  } else {
    print(io::STANDARD_ERROR,
          text::render("vrin hook-idle: cannot lock {}: {}; this stop announces nothing\n",
                       io::path_text(home), lock.error().message()));
  }
  return std::nullopt;
}

void run_unguarded() {
  std::string payload;
  // A payload cut short by a read error is judged as it is: at worst it is not JSON and
  // the run stays silent.
  static_cast<void>(io::read_into(io::STANDARD_INPUT, payload));

  HookIdleInputs inputs;
  inputs.payload = payload;
  inputs.echo_commune = io::env_value("VRIN_ECHO_COMMUNE") == "1";
  const std::optional<fs::path> home = product_home();
  inputs.home_set = home.has_value();
  inputs.current_version = current_version_text();
  // Only the Perch of this session matters, and only when nothing ends the run before.
  const SessionOrOutcome session = session_to_resolve(inputs);
  if (const HookIdleOutcome* ended = std::get_if<HookIdleOutcome>(&session)) {
    print(io::STANDARD_ERROR, ended->diagnostics);
    return;
  }
  const std::string& session_id = std::get<std::string>(session);
  inputs.perch_records = read_perch_records(*home, session_id);
  // This program has no echo-commune run of its own: after a block decision nothing else
  // happens, so no Perch ever gets a ".more-done" marker from it.
  if (std::optional<HookIdleOutcome> early = decide_without_sentinel(inputs, session_id)) {
    print(io::STANDARD_ERROR, early->diagnostics);
    return;
  }

  inputs.changelog = read_changelog();
  // Reading, comparing and recording the Sentinel is one step for every run on this home;
  // the turn ends when `turn` closes, after the Sentinel is recorded.
  const std::optional<io::UniqueFd> turn = take_turn(*home);
  if (!turn) return;
  inputs.sentinel = read_sentinel(*home);
  HookIdleOutcome outcome = decide_by_sentinel(inputs);
  outcome.diagnostics += deliver(outcome, *home);
  print(io::STANDARD_ERROR, outcome.diagnostics);
}

}  // namespace

int run_hook_idle() {
  try {
    run_unguarded();
  } catch (const std::exception& error) {
    // Only resource exhaustion gets here; the host still gets a clean exit.
    print(io::STANDARD_ERROR, text::render("vrin hook-idle: {}\n", error.what()));
  }
  return 0;
}

}  // namespace vrin
