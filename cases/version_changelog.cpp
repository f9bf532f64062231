// The thirteen acceptance cases. Each one takes ENV_LOCK, builds a Sandbox, points the
// environment at it, runs vrin once per scenario and checks what came back. The first check
// that fails ends the case; its values are released in reverse order (EnvGuard, Sandbox,
// lock) by their destructors.
#include "cases/version_changelog.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "io/file.hpp"
#include "io/os.hpp"
#include "suite/capture.hpp"
#include "suite/check.hpp"
#include "suite/env_lock.hpp"
#include "suite/fixture.hpp"
#include "suite/invocation.hpp"
#include "text/json.hpp"
#include "text/json_value.hpp"
#include "text/render.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cases {
namespace {

namespace fs = std::filesystem;
using suite::assert_eq;
using suite::assert_eq_msg;
using suite::assert_true;
using suite::ensure;
using suite::expect;
using suite::unwrap;

// Every failure text below is part of the suite's output, word for word, notes such as
// "(Pitfall 4)" and "(REVIEW-FIX #2 broken)" included: they are not comments to the reader.
constexpr std::string_view current_version = "1.10.10";
constexpr std::string_view block_marker = "\"decision\":\"block\"";
constexpr std::string_view standard_payload = "{\"session_id\":\"test-session\"}";
constexpr std::string_view hook_idle_failure = "vrin hook-idle subprocess";
constexpr std::string_view version_remind_failure = "vrin version-remind subprocess";

// The frame every scenario runs in. Members are built in declaration order and destroyed
// in reverse: the environment is restored before the Sandbox is removed, and the lock is
// released last, so the next case never sees this one's state.
class Frame {
 public:
  explicit Frame(std::optional<std::string_view> version)
      : lock_(suite::ENV_LOCK.take()),
        sandbox_(unwrap(suite::Sandbox::create())),
        guard_(sandbox_.root(), sandbox_.root(), version) {}

  const fs::path& root() const { return sandbox_.root(); }

 private:
  suite::EnvLock::Token lock_;
  suite::Sandbox sandbox_;
  suite::EnvGuard guard_;
};

// Runs a prepared command; the command is discarded before the caller looks at the result.
suite::InvocationResult run(suite::CliCommand command, std::string_view failure_message) {
  return expect(command.run_and_capture(), suite::Located(failure_message));
}

suite::InvocationResult run_hook_idle(const fs::path& root, std::string_view payload) {
  return run(suite::hook_idle_command(root, current_version).set_stdin(payload), hook_idle_failure);
}

// vrin may write up to 16 MiB to each stream. Cases look at its output as the bytes it
// wrote, never decoded: a search for a text without U+FFFD finds it in the bytes exactly
// when it is in their decoded form (a text's first byte always ends an unfinished sequence
// before it), and a message quotes the bytes as a view, which every report shows decoded.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// ---- Silent paths ------------------------------------------------------------------

// One scenario of malformed_sentinel_treated_as_first_install, with its own frame.
void malformed_sentinel_scenario(std::string_view garbage, std::string_view block_message,
                                 bool garbage_must_leave_sentinel) {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  suite::write_perch(root, "test-vrin");
  suite::write_changelog(root);
  suite::write_raw_sentinel(root, garbage);

  const suite::InvocationResult output = run_hook_idle(root, standard_payload);
  const std::string& out = output.stdout_bytes;
  assert_true(output.status.success(), "output.status.success()");
  ensure(!contains(out, block_marker), suite::Located(block_message), out);
  const std::string_view leaked = garbage_must_leave_sentinel ? "$(echo pwned)" : garbage;
  ensure(!contains(out, leaked), "garbage string must NOT leak to stdout payload; got: {}", out);

  const std::string sentinel = expect(suite::read_sentinel(root), "sentinel must be rewritten");
  ensure(contains(sentinel, current_version),
         "sentinel must be silently rewritten to current version; got: {}", sentinel);
  if (garbage_must_leave_sentinel) {
    ensure(!contains(sentinel, "$(echo pwned)"), "rewritten sentinel must not retain garbage; got: {}", sentinel);
  }
}

// ---- Guards ------------------------------------------------------------------------

struct Guard {
  bool with_perch;
  std::string_view payload;
  bool echo_commune;
  std::string_view block_message;
  std::string_view sentinel_message;
};

// A change from 1.10.9 to 1.10.10 is pending, but the guard must end the run silently and
// leave the Sentinel exactly as it was.
void guard_skips_emission(const Guard& guard) {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  if (guard.with_perch) suite::write_perch(root, "test-vrin");
  suite::write_changelog(root);
  suite::write_sentinel(root, "1.10.9");
  const std::string before = unwrap(suite::read_sentinel(root));

  suite::CliCommand command = suite::hook_idle_command(root, current_version);
  if (guard.echo_commune) command.set_env("VRIN_ECHO_COMMUNE", "1");
  const suite::InvocationResult output = run(std::move(command.set_stdin(guard.payload)), hook_idle_failure);

  assert_true(output.status.success(), "output.status.success()");
  ensure(!contains(output.stdout_bytes, block_marker), suite::Located(guard.block_message), output.stdout_bytes);
  const std::string after = unwrap(suite::read_sentinel(root));
  assert_eq_msg(before, after, suite::Located(guard.sentinel_message));
}

// ---- Block reason ------------------------------------------------------------------

constexpr std::array<std::string_view, 13> required_reason_texts = {
    "<zor-version-changelog>",
    "</zor-version-changelog>",
    "<old>1.10.9</old>",
    "<new>1.10.10</new>",
    "<step_count>1</step_count>",
    "<changelog_path>$REZAZU_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
    "<invocation_for_remind>$VRIN version-remind 1.10.9</invocation_for_remind>",
    "\"Yes, full changelog\"",
    "\"Yes, highlights only\"",
    "\"Remind me later\"",
    "\"Skip\"",
    "read $REZAZU_PLUGIN_ROOT/CHANGELOG.md",
    "$VRIN version-remind 1.10.9",
};

constexpr std::array<std::string_view, 5> reason_placeholders = {
    "{old}", "{new}", "{step_count}", "{old_date}", "{new_date}",
};

constexpr std::string_view reference_path = "tests/fixtures/version_changelog_block_reference.txt";

// The command that prints the canonical reason, for the NOTE lines.
constexpr std::string_view regenerate_reference =
    "build/tests/vrin/vrin_tests --gtest_also_run_disabled_tests "
    "--gtest_filter=VersionChangelogTests.DISABLED_print_canonical_block_reason_for_reference";

#if defined(VCL_INSTALL_SUITEDIR) && defined(VCL_INSTALL_DATADIR)
constexpr std::string_view installed_suite_dir = VCL_INSTALL_SUITEDIR;
constexpr std::string_view installed_data_dir = VCL_INSTALL_DATADIR;
#else
constexpr std::string_view installed_suite_dir;
constexpr std::string_view installed_data_dir;
#endif

// The reference file an installation holds, when this suite is installed: its executable
// lies in <prefix>/<suite dir> and the file in <prefix>/<data dir>/<reference path>. Absent
// for a suite anywhere else (a build tree), which has no installed copy to trust.
std::optional<fs::path> installed_reference() {
  if (installed_suite_dir.empty() || installed_data_dir.empty()) return std::nullopt;
  const fs::path suite_dir = suite::own_executable().parent_path().lexically_normal();
  const fs::path expected = fs::path(installed_suite_dir).lexically_normal();
  fs::path prefix;
  if (expected.is_absolute()) {
    if (suite_dir != expected) return std::nullopt;
  } else {
    // Take the expected directory's components off the end of the suite's directory.
    prefix = suite_dir;
    std::vector<fs::path> tail(expected.begin(), expected.end());
    if (!tail.empty() && tail.back().empty()) tail.pop_back();  // a trailing separator
    for (auto part = tail.rbegin(); part != tail.rend(); ++part) {
      if (prefix.filename() != *part || !prefix.has_relative_path()) return std::nullopt;
      prefix = prefix.parent_path();
    }
  }
  const fs::path data_dir(installed_data_dir);
  if (!data_dir.is_absolute() && prefix.empty()) return std::nullopt;
  return (data_dir.is_absolute() ? data_dir : prefix / data_dir) / reference_path;
}

// The reference text: the working directory's copy, so that a vrin project's own file wins,
// else the installed one, else the copy a build tree keeps beside its suite; the NOTE lines
// name the relative path either way.
io::Result<std::string> read_reference() {
  io::Result<std::string> reference = io::read_file(reference_path);
  if (reference.ok()) return reference;
  if (const std::optional<fs::path> installed = installed_reference()) {
    if (io::Result<std::string> copy = io::read_file(*installed); copy.ok()) return copy;
  }
  if (const fs::path own = suite::own_executable(); !own.empty()) {
    const fs::path beside = own.parent_path() / fs::path(reference_path).filename();
    if (io::Result<std::string> copy = io::read_file(beside); copy.ok()) return copy;
  }
  return reference;
}

// Compares the reason with the reference file and notes a missing or stale file; this
// never fails the case. The note goes through the case's output so the runner captures it.
void note_reference_drift(const std::string& reason) {
  io::Result<std::string> reference = read_reference();
  if (!reference.ok() || !text::is_valid_utf8(reference.value())) {
    suite::print_err(text::render("NOTE: reference file at {} missing. Regenerate via `{}`.\n", reference_path,
                                  regenerate_reference));
  } else if (text::trim_white_space(reference.value()) != text::trim_white_space(reason)) {
    suite::print_err(text::render("NOTE: reference file at {} differs from live output. Regenerate via `{}`.\n",
                                  reference_path, regenerate_reference));
  }
}

// ---- Version remind ----------------------------------------------------------------

// Whether the lower-cased `haystack` contains `lower_needle` (lower-case ASCII). The Unicode
// lower-case mapping takes no character outside A-Z to one of the letters of "semver" (the
// only non-ASCII characters that lower-case to ASCII are U+0130 and U+212A, giving 'i' and
// 'k'), so folding ASCII capitals decides the containment test exactly; the fold is done
// while comparing, so a large text is not copied.
bool contains_folded(std::string_view haystack, std::string_view lower_needle) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(haystack.begin(), haystack.end(), lower_needle.begin(), lower_needle.end(),
                     [&](char h, char n) { return fold(h) == n; }) != haystack.end();
}

}  // namespace

void first_install_silent_writes_sentinel() {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  suite::write_perch(root, "test-vrin");
  suite::write_changelog(root);

  const suite::InvocationResult output = run_hook_idle(root, standard_payload);
  const std::string& out = output.stdout_bytes;
  const std::string& err = output.stderr_bytes;
  ensure(output.status.success(), "exit non-zero: {} stderr={} stdout={}", suite::debug_form(output.status), err,
         out);
  ensure(!contains(out, block_marker), "first-install must be silent (no block); got stdout: {} stderr: {}", out,
         err);
  const std::optional<std::string> sentinel = suite::read_sentinel(root);
  ensure(sentinel.has_value(), "sentinel must be created; perch dir exists? stderr={} stdout={}", err, out);
  ensure(contains(*sentinel, current_version), "sentinel must contain current version; got: {}", *sentinel);
}

void sentinel_equal_no_emit() {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  suite::write_perch(root, "test-vrin");
  suite::write_changelog(root);
  suite::write_sentinel(root, current_version);
  const std::string before = unwrap(suite::read_sentinel(root));

  const suite::InvocationResult output = run_hook_idle(root, standard_payload);
  assert_true(output.status.success(), "output.status.success()");
  ensure(!contains(output.stdout_bytes, block_marker), "match must not emit; got: {}", output.stdout_bytes);
  const std::string after = unwrap(suite::read_sentinel(root));
  assert_eq_msg(before, after, "sentinel must be unchanged");
}

void malformed_sentinel_treated_as_first_install() {
  // Two scenarios, each with its own lock hold, Sandbox and EnvGuard; a failure in the
  // first ends the case before the second starts.
  malformed_sentinel_scenario("{\"version\":\"$(echo pwned)\"}", "malformed sentinel must NOT trigger block; got: {}",
                              true);
  malformed_sentinel_scenario("not-json-at-all-just-garbage",
                              "malformed JSON sentinel must NOT trigger block; got: {}", false);
}

void no_perch_skips_emission() {
  guard_skips_emission({.with_perch = false,
                        .payload = "{}",
                        .echo_commune = false,
                        .block_message = "no-perch must skip block (early-return from run); got: {}",
                        .sentinel_message = "sentinel must be unchanged when perch absent"});
}

void stop_hook_active_skips_emission() {
  guard_skips_emission({.with_perch = true,
                        .payload = "{\"session_id\":\"test-session\",\"stop_hook_active\":true}",
                        .echo_commune = false,
                        .block_message = "stop_hook_active must short-circuit (Pitfall 4); got: {}",
                        .sentinel_message = "sentinel must be unchanged"});
}

void vrin_echo_commune_guard_skips_emission() {
  // hook_idle_command keeps VRIN_ECHO_COMMUNE out; the later set_env wins.
  guard_skips_emission(
      {.with_perch = true,
       .payload = standard_payload,
       .echo_commune = true,
       .block_message = "guard must skip block; got: {}",
       .sentinel_message = "guard runs BEFORE mismatch check + sentinel write \u2014 sentinel must be unchanged"});
}

void single_step_mismatch_emits_block() {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  suite::write_perch(root, "test-vrin");
  suite::write_changelog(root);
  suite::write_sentinel(root, "1.10.9");

  const suite::InvocationResult output = run_hook_idle(root, standard_payload);
  const std::string& out = output.stdout_bytes;
  ensure(output.status.success(), "exit non-zero: {}", suite::debug_form(output.status));
  ensure(contains(out, block_marker), "expected decision:block in stdout; got: {}", out);
  for (const std::string_view tag : {"<old>1.10.9</old>", "<new>1.10.10</new>", "<step_count>1</step_count>"}) {
    ensure(contains(out, tag), "got: {}", out);
  }
  const std::string sentinel = expect(suite::read_sentinel(root), "sentinel must still exist");
  ensure(contains(sentinel, current_version), "sentinel must be rewritten to NEW version; got: {}", sentinel);
}

void multi_step_mismatch_emits_block_with_step_count() {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  suite::write_perch(root, "test-vrin");
  suite::write_changelog(root);
  suite::write_sentinel(root, "1.10.5");

  const suite::InvocationResult output = run_hook_idle(root, standard_payload);
  const std::string& out = output.stdout_bytes;
  ensure(output.status.success(), "exit non-zero: {}", suite::debug_form(output.status));
  ensure(contains(out, block_marker), "got: {}", out);
  ensure(contains(out, "<step_count>5</step_count>"), "expected step_count=5; got: {}", out);
}

void echo_commune_does_not_spawn_when_version_block_fires() {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  constexpr std::string_view live_id = "test-live";
  suite::write_live_and_psyche_perches(root, live_id);
  suite::write_changelog(root);
  suite::write_sentinel(root, "1.10.9");

  const suite::InvocationResult output = run_hook_idle(root, "{\"session_id\":\"test-session-live\"}");
  ensure(output.status.success(), "exit non-zero: {}", suite::debug_form(output.status));
  ensure(contains(output.stdout_bytes, block_marker),
         "expected version block in stdout (mismatch present + perch resolved + sentinel mismatched); got: {}",
         output.stdout_bytes);

  // An entry of any kind counts, a dangling link included.
  const auto exists = [](const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
  };
  const fs::path vrinery = root / "vrinery";
  const fs::path psyche_marker = vrinery / (std::string(live_id) + "-psyche") / ".more-done";
  ensure(!exists(psyche_marker),
         ".more-done was created at {} \u2014 version-block emission should have early-returned BEFORE "
         "spawn_echo_commune_if_live (REVIEW-FIX #2 broken)",
         io::path_text(psyche_marker));

  std::error_code ec;
  for (fs::directory_iterator it(vrinery, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    const fs::path marker = it->path() / ".more-done";
    ensure(!exists(marker), ".more-done found at {} \u2014 early-return on Emitted is broken", io::path_text(marker));
  }

  const std::string sentinel = expect(suite::read_sentinel(root), "sentinel must exist");
  ensure(contains(sentinel, current_version),
         "sentinel must be rewritten to NEW version on the mismatch path; got: {}", sentinel);
}

void block_reason_matches_reference_invariants() {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  suite::write_perch(root, "reference-perch");
  suite::write_changelog(root);
  suite::write_sentinel(root, "1.10.9");

  suite::InvocationResult output = run_hook_idle(root, standard_payload);
  ensure(output.status.success(), "vrin exited non-zero: {} stderr={}", suite::debug_form(output.status),
         output.stderr_bytes);
  // Only standard output is looked at from here on, and decoding it may triple it: standard
  // error (up to 16 MiB) goes first.
  std::string().swap(output.stderr_bytes);

  const std::string& out = output.stdout_bytes;
  // Parsed as the decoded text it is shown as; decoded only when it is not valid already.
  const text::json::ParseResult parsed = text::is_valid_utf8(out)
                                             ? text::json::parse(text::trim_white_space(out))
                                             : text::json::parse(text::trim_white_space(text::decode_lossy(out)));
  if (!parsed.ok()) suite::fail("stdout is not valid JSON: {} ({})", out, parsed.error().describe());
  const text::json::Value& decision = *parsed;

  const text::json::Value* member = decision.find("decision");
  assert_eq(member != nullptr ? *member : text::json::Value(), std::string_view("block"));

  const std::string* reason_text = text::json::string_member(decision, "reason");
  const std::string reason = expect(reason_text != nullptr ? std::optional<std::string>(*reason_text) : std::nullopt,
                                    "reason field missing or not a string");

  for (const std::string_view required : required_reason_texts) {
    ensure(contains(reason, required), "reason missing required substring: {}\nfull reason:\n{}",
           text::debug_form(required), reason);
  }
  for (const std::string_view placeholder : reason_placeholders) {
    ensure(!contains(reason, placeholder),
           "reason contains unsubstituted placeholder {} \u2014 format! template regression\nfull reason:\n{}",
           text::debug_form(placeholder), reason);
  }
  note_reference_drift(reason);
}

void version_remind_rollback_round_trip() {
  Frame frame(current_version);
  const fs::path& root = frame.root();
  suite::write_sentinel(root, current_version);

  const suite::InvocationResult output = run(suite::version_remind_command(root, {"1.10.9"}), version_remind_failure);
  ensure(output.status.success(), "exit non-zero: {}", suite::debug_form(output.status));
  const std::string sentinel = expect(suite::read_sentinel(root), "sentinel must exist");
  ensure(contains(sentinel, "\"version\":\"1.10.9\""), "sentinel rolled back to 1.10.9; got: {}", sentinel);
}

void version_remind_missing_arg_exits_nonzero() {
  Frame frame(std::nullopt);
  const fs::path& root = frame.root();

  const suite::InvocationResult output = run(suite::version_remind_command(root, {}), version_remind_failure);
  ensure(!output.status.success(), "missing positional must exit non-zero (clap-emitted); got: {}",
         suite::debug_form(output.status));
  // Decoding never empties a text, so the raw bytes answer without a decoded copy.
  ensure(!output.stderr_bytes.empty(), "clap must emit usage / error to stderr");
}

void version_remind_non_semver_exits_1() {
  Frame frame(std::nullopt);
  const fs::path& root = frame.root();

  const suite::InvocationResult output =
      run(suite::version_remind_command(root, {"not-a-version"}), version_remind_failure);
  const std::string& err = output.stderr_bytes;
  assert_eq_msg(output.status.code().value_or(-1), 1, "non-semver arg must exit 1; stderr={}", err);
  ensure(contains_folded(err, "semver"), "stderr must mention `semver`; got: {}", err);
  ensure(!suite::read_sentinel(root).has_value(), "sentinel must not be written on validation failure");
}

}  // namespace cases
