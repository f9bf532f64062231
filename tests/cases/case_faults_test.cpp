// Each acceptance case, run in-process through the runner's one-case execution against a vrin
// that commits one fault, must end with exactly the message meant for that fault, and must leave
// nothing behind: no Sandbox, the three variables as they were, ENV_LOCK free.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runner/execute.hpp"
#include "runner/report_writer.hpp"
#include "suite/capture.hpp"
#include "cases/case_table.hpp"
#include "suite/env_lock.hpp"
#include "tests/support/env.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/files.hpp"
#include "tests/support/normalise.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::EnvRecord;
using test_support::get_env;
using test_support::TempDir;
using Kind = runner::CaseOutcome::Kind;

// The table's record for a case, found by the name of its function; nullptr when none
// has that name.
const suite::CaseRecord* record_named(std::string_view name) {
  const auto found = std::find_if(cases::CASE_TABLE.begin(), cases::CASE_TABLE.end(),
                                  [&](const suite::CaseRecord* record) { return record->name == name; });
  // The table holds pointers, so what is returned is the table's own pointer to the record, not
  // the address of an iterator or of a copy.
  return found == cases::CASE_TABLE.end() ? nullptr : *found;
}

// Runs a case as the run loop does: through the runner's one-case execution, on a thread
// named after the case.
runner::CompletedCase run_case(const suite::CaseRecord& record) {
  // Written by the case's thread through the reference capture and read only after join(), so the
  // two threads never touch it at the same time.
  runner::CompletedCase done;
  std::thread([&] {
    // Comes before execute_case because the failure report opens with the name of the thread it
    // was written on, and EndsWithItsMessage looks for the case's name there.
    suite::set_current_thread_name(record.name);
    done = runner::execute_case(record, {});
  }).join();
  return done;
}

// The message of the failure report in a finished case's output, as reports show it; empty
// when the case wrote no report.
std::string reported_message(const runner::CompletedCase& done) {
  // Decoding comes first because a case can quote output that is not UTF-8: the bytes ff fe in
  // InvalidUtf8Replaced are expected back as two U+FFFD characters. The empty string stands for
  // "no report", so a caller that must tell that from an empty message asks
  // test_support::reported_message itself, as EndsWithItsMessage does.
  return test_support::reported_message(text::decode_lossy(done.output.copy())).value_or("");
}

// Long texts (megabytes of output) are compared without printing them whole.
void expect_same_text(const std::string& actual, const std::string& expected) {
  // The limit is on both sizes together, since EXPECT_EQ prints both texts when they differ. The
  // rows with the "flood" fault expect more than 4194304 bytes and take the path below.
  if (actual.size() + expected.size() < 8192) {
    EXPECT_EQ(actual, expected);
    return;
  }
  // Given both ends, std::mismatch stops at the end of the shorter text, so texts of different
  // length are compared without reading past either.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  // At most the length of the shorter text, which keeps both substr calls below in range: "abc"
  // against "abcd" gives 3, and the excerpts are an empty string and "d".
  const std::size_t at = static_cast<std::size_t>(a - actual.begin());
  EXPECT_TRUE(actual == expected) << "sizes " << actual.size() << " and " << expected.size()
                                  << ", first difference at byte " << at << ": " << actual.substr(at, 60)
                                  << " | expected: " << expected.substr(at, 60);
}

// {"decision":"block","reason":<reason>} with the reason JSON-escaped.
std::string decision_json(std::string_view reason) {
  // Escapes just the quote, the backslash and the line feed. JSON allows no raw control character
  // in a string, so a reason with a tab or a carriage return would need another branch here before
  // the document was valid.
  std::string out = "{\"decision\":\"block\",\"reason\":\"";
  for (const char c : reason) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"}";
}

// A reason with all thirteen required texts and no placeholder.
constexpr std::string_view REASON =
    "<zor-version-changelog>\n"
    "<old>1.10.9</old> <new>1.10.10</new> <step_count>1</step_count>\n"
    "<changelog_path>$REZAZU_PLUGIN_ROOT/CHANGELOG.md</changelog_path>\n"
    "<invocation_for_remind>$VRIN version-remind 1.10.9</invocation_for_remind>\n"
    "Answers: \"Yes, full changelog\", \"Yes, highlights only\", \"Remind me later\", \"Skip\"; "
    "read $REZAZU_PLUGIN_ROOT/CHANGELOG.md first.\n"
    "</zor-version-changelog>";

// The same without the fourth and the ninth required text.
constexpr std::string_view REASON_LACKING =
    "<zor-version-changelog>\n"
    "<old>1.10.9</old> <step_count>1</step_count>\n"
    "<changelog_path>$REZAZU_PLUGIN_ROOT/CHANGELOG.md</changelog_path>\n"
    "<invocation_for_remind>$VRIN version-remind 1.10.9</invocation_for_remind>\n"
    "Answers: \"Yes, full changelog\", \"Remind me later\", \"Skip\"; "
    "read $REZAZU_PLUGIN_ROOT/CHANGELOG.md first.\n"
    "</zor-version-changelog>";

// A block decision without any version tags. It is enough to fail the cases that demand silence,
// and enough to bring echo_commune_does_not_spawn_when_version_block_fires past its output check,
// so that EchoCommuneNotRewritten stops at the Sentinel instead.
const std::string BLOCK = "{\"decision\":\"block\",\"reason\":\"x\"}";
// Carries the tags for one step from 1.10.9 to 1.10.10. The single-step case accepts this output
// and goes on to the Sentinel (SingleStepNotRewritten), while the multi-step case rejects it
// because it wants a step_count of 5. The line feed at the end is part of the message that
// MultiStepWrongStepCount expects.
const std::string TAGGED_BLOCK =
    "{\"decision\":\"block\",\"reason\":\"<old>1.10.9</old><new>1.10.10</new><step_count>1</step_count>\"}\n";

// What the fake vrin is told to do (see tests/support/fake_vrin.cpp).
struct Fault {
  // The command for the fake: the rows use "exit N", "kill", "flood", "nest", "delete-sentinel",
  // "echo-sentinel" and "more-done" followed by a perch name. Left empty, it is still set in the
  // environment, as an empty value.
  std::string fault = {};
  std::string out = {};
  std::string err = {};
  // Absent and empty differ: absent leaves the variable unset, so the fake is told of no Sentinel
  // text, while an empty string is passed on as text, which NonSemverEmptySentinel needs in order
  // to get an empty file written.
  std::optional<std::string> sentinel = std::nullopt;
  // Ties the fault to a run by a text. The rows that set it use the garbage of scenario B, so
  // scenario A must go well and the fault shows in the second run; that is why they expect two
  // runs.
  std::optional<std::string> when = std::nullopt;
};

// The last two fail at different points. A missing program is reported by the lookup of vrin,
// before any start is tried; one that is not executable is found, and then fails when it is
// started. In both, no run reaches the log, so their rows have runs = 0.
enum class Exe { fake, missing, not_executable };

// One fault in one case, with the result it must have. The defaults describe the commonest row:
// the fake vrin, started once. A row that names no expected message is a row whose case must pass.
struct Row {
  // Becomes the last part of the GoogleTest test name, so it must be unique among the rows and
  // made of letters, digits and underscores only.
  std::string name;
  // A view of a string literal in rows(), so it stays valid in the copies that GoogleTest makes of
  // the row. A name that is not in the table is reported as a failure by run().
  std::string_view case_name;  // the case function's, as in the case table
  Fault fault = {};
  // Compared with the message after normalised() has been over it, so a Sandbox path is written
  // here as "$TMPDIR/.tmpXXXXXX". The text must match whole, line feeds at its end included.
  std::optional<std::string> expected = std::nullopt;  // absent: the case passes
  // Compared with the number of lines in the fake's log. It shows where a case stopped: a failure
  // in scenario A of the malformed case leaves 1, a failure in scenario B leaves 2.
  int runs = 1;                                        // runs of vrin that the case makes
  Exe exe = Exe::fake;
};

// Test listings show the row's name rather than its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Within a case, a later row's fault is shaped to get past the checks that come earlier:
// FirstInstallNoSentinel exits 0 and prints no block, so only the missing Sentinel stops it. Four
// rows pin what a case tolerates and expect a pass: MalformedGarbageKeptInBPasses,
// MultiStepIgnoresSentinel, EchoCommuneStrayFileIgnored and NonSemverCapitalsPass. When a case
// changes the order of its checks, the rows whose fault trips more than one of them may need
// another message.
std::vector<Row> rows() {
  // Several of these rows give output as well. ReasonExitStatus prints a block decision and still
  // ends with the status message, which pins that the exit status is looked at before the output.
  const std::string exit3 = "exit 3";
  // With no other field set, this is a vrin that succeeds, prints nothing and leaves the Sentinel
  // as the case wrote it. A case that wants a rewrite then fails on the old text, as
  // RollbackLeftAlone does with version 1.10.10.
  const std::string exit0 = "exit 0";
  // A message names the first check that fails, in the order of the case's own list.
  // REASON_LACKING lacks two texts and only "<new>1.10.10</new>" is named; ReasonPlaceholder holds
  // {new_date} before {old_date}, yet {old_date} is reported. A Sentinel that is not UTF-8 gives
  // the same message as one that does not exist. In DeepNestingIsNotJson the parser gives up at
  // column 129 of 100000 brackets, so its depth is bounded and the input cannot exhaust the stack.
  return {
      // A first install must stay silent and create the Sentinel.
      {.name = "FirstInstallExitStatus",
       .case_name = "first_install_silent_writes_sentinel",
       .fault = {.fault = exit3, .out = "partial\n", .err = "boom\n"},
       .expected = "exit non-zero: ExitStatus(ExitStatus(3)) stderr=boom\n stdout=partial\n"},
      {.name = "FirstInstallBlock",
       .case_name = "first_install_silent_writes_sentinel",
       .fault = {.fault = exit0, .out = BLOCK, .err = "warn"},
       .expected = "first-install must be silent (no block); got stdout: {\"decision\":\"block\",\"reason\":\"x\"} "
                   "stderr: warn"},
      {.name = "FirstInstallNoSentinel",
       .case_name = "first_install_silent_writes_sentinel",
       .fault = {.fault = exit0, .out = "quiet", .err = "warn"},
       .expected = "sentinel must be created; perch dir exists? stderr=warn stdout=quiet"},
      {.name = "FirstInstallSentinelNotUtf8",
       .case_name = "first_install_silent_writes_sentinel",
       .fault = {.fault = exit0, .sentinel = std::string("\xff") + "1.10.10"},
       .expected = "sentinel must be created; perch dir exists? stderr= stdout="},
      {.name = "FirstInstallOldVersion",
       .case_name = "first_install_silent_writes_sentinel",
       .fault = {.fault = exit0, .sentinel = "{\"version\":\"1.10.9\"}"},
       .expected = "sentinel must contain current version; got: {\"version\":\"1.10.9\"}"},

      // An equal Sentinel: no block, not a byte changed.
      {.name = "SentinelEqualExitStatus",
       .case_name = "sentinel_equal_no_emit",
       .fault = {.fault = exit3},
       .expected = "assertion failed: output.status.success()"},
      {.name = "SentinelEqualBlock",
       .case_name = "sentinel_equal_no_emit",
       .fault = {.fault = exit0, .out = BLOCK},
       .expected = "match must not emit; got: {\"decision\":\"block\",\"reason\":\"x\"}"},
      {.name = "SentinelEqualDeleted",
       .case_name = "sentinel_equal_no_emit",
       .fault = {.fault = "delete-sentinel"},
       .expected = "called `Option::unwrap()` on a `None` value"},
      {.name = "SentinelEqualRewrittenWithLineFeed",
       .case_name = "sentinel_equal_no_emit",
       .fault = {.fault = exit0, .sentinel = "{\"version\":\"1.10.10\"}\n"},
       .expected = "assertion `left == right` failed: sentinel must be unchanged\n"
                   "  left: \"{\\\"version\\\":\\\"1.10.10\\\"}\"\n"
                   " right: \"{\\\"version\\\":\\\"1.10.10\\\"}\\n\""},

      // A malformed Sentinel: scenario A (JSON with a shell substitution), then B (not JSON).
      // A failure in A ends the case after one run.
      {.name = "MalformedExitStatusStopsBeforeScenarioB",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = exit3},
       .expected = "assertion failed: output.status.success()",
       .runs = 1},
      {.name = "MalformedBlockA",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = exit0, .out = BLOCK},
       .expected = "malformed sentinel must NOT trigger block; got: {\"decision\":\"block\",\"reason\":\"x\"}",
       .runs = 1},
      {.name = "MalformedLeakA",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = "echo-sentinel"},
       .expected = "garbage string must NOT leak to stdout payload; got: {\"version\":\"$(echo pwned)\"}",
       .runs = 1},
      {.name = "MalformedDeletedA",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = "delete-sentinel"},
       .expected = "sentinel must be rewritten",
       .runs = 1},
      {.name = "MalformedLeftAloneA",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = exit0},
       .expected = "sentinel must be silently rewritten to current version; got: {\"version\":\"$(echo pwned)\"}",
       .runs = 1},
      {.name = "MalformedRetainsGarbageA",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = exit0, .sentinel = "{\"version\":\"1.10.10\",\"was\":\"$(echo pwned)\"}"},
       .expected = "rewritten sentinel must not retain garbage; got: {\"version\":\"1.10.10\",\"was\":\"$(echo "
                   "pwned)\"}",
       .runs = 1},
      {.name = "MalformedBlockB",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = exit0, .out = BLOCK, .when = "not-json-at-all-just-garbage"},
       .expected = "malformed JSON sentinel must NOT trigger block; got: {\"decision\":\"block\",\"reason\":\"x\"}",
       .runs = 2},
      {.name = "MalformedLeakB",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = "echo-sentinel", .when = "not-json-at-all-just-garbage"},
       .expected = "garbage string must NOT leak to stdout payload; got: not-json-at-all-just-garbage",
       .runs = 2},
      {.name = "MalformedGarbageKeptInBPasses",
       .case_name = "malformed_sentinel_treated_as_first_install",
       .fault = {.fault = exit0,
                 .sentinel = "1.10.10 not-json-at-all-just-garbage",
                 .when = "not-json-at-all-just-garbage"},
       .expected = std::nullopt,
       .runs = 2},

      // Guards: a pending change that must not be announced, and the Sentinel left alone.
      {.name = "NoPerchExitStatus",
       .case_name = "no_perch_skips_emission",
       .fault = {.fault = exit3, .err = "no session id\n"},
       .expected = "assertion failed: output.status.success()"},
      {.name = "NoPerchBlock",
       .case_name = "no_perch_skips_emission",
       .fault = {.fault = exit0, .out = BLOCK},
       .expected = "no-perch must skip block (early-return from run); got: {\"decision\":\"block\",\"reason\":\"x\"}"},
      {.name = "NoPerchSentinelRecorded",
       .case_name = "no_perch_skips_emission",
       .fault = {.fault = exit0, .sentinel = "{\"version\":\"1.10.10\"}"},
       .expected = "assertion `left == right` failed: sentinel must be unchanged when perch absent\n"
                   "  left: \"{\\\"version\\\":\\\"1.10.9\\\"}\"\n"
                   " right: \"{\\\"version\\\":\\\"1.10.10\\\"}\""},
      {.name = "StopHookBlock",
       .case_name = "stop_hook_active_skips_emission",
       .fault = {.fault = exit0, .out = BLOCK},
       .expected = "stop_hook_active must short-circuit (Pitfall 4); got: {\"decision\":\"block\",\"reason\":\"x\"}"},
      {.name = "StopHookDeleted",
       .case_name = "stop_hook_active_skips_emission",
       .fault = {.fault = "delete-sentinel"},
       .expected = "called `Option::unwrap()` on a `None` value"},
      {.name = "StopHookRewrittenWithLineFeed",
       .case_name = "stop_hook_active_skips_emission",
       .fault = {.fault = exit0, .sentinel = "{\"version\":\"1.10.9\"}\n"},
       .expected = "assertion `left == right` failed: sentinel must be unchanged\n"
                   "  left: \"{\\\"version\\\":\\\"1.10.9\\\"}\"\n"
                   " right: \"{\\\"version\\\":\\\"1.10.9\\\"}\\n\""},
      {.name = "EchoCommuneGuardBlock",
       .case_name = "vrin_echo_commune_guard_skips_emission",
       .fault = {.fault = exit0, .out = BLOCK},
       .expected = "guard must skip block; got: {\"decision\":\"block\",\"reason\":\"x\"}"},
      {.name = "EchoCommuneGuardRewrittenWithSpace",
       .case_name = "vrin_echo_commune_guard_skips_emission",
       .fault = {.fault = exit0, .sentinel = "{\"version\": \"1.10.9\"}"},
       .expected = "assertion `left == right` failed: guard runs BEFORE mismatch check + sentinel write \u2014 "
                   "sentinel must be unchanged\n"
                   "  left: \"{\\\"version\\\":\\\"1.10.9\\\"}\"\n"
                   " right: \"{\\\"version\\\": \\\"1.10.9\\\"}\""},

      // One release behind: a tagged block decision and the Sentinel rewritten.
      {.name = "SingleStepExitStatus",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = exit3, .err = "boom"},
       .expected = "exit non-zero: ExitStatus(ExitStatus(3))"},
      {.name = "SingleStepNoBlock",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = exit0, .sentinel = "{\"version\":\"1.10.10\"}"},
       .expected = "expected decision:block in stdout; got: "},
      {.name = "SingleStepEscapedTags",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = exit0, .out = "{\"decision\":\"block\",\"reason\":\"\\u003cold\\u003e1.10.9\\u003c/old\\u003e\"}"},
       .expected = "got: {\"decision\":\"block\",\"reason\":\"\\u003cold\\u003e1.10.9\\u003c/old\\u003e\"}"},
      {.name = "SingleStepWrongStepCount",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = exit0, .out = "{\"decision\":\"block\",\"reason\":\"<old>1.10.9</old><new>1.10.10</new><step_count>2</step_count>\"}"},
       .expected = "got: {\"decision\":\"block\",\"reason\":\"<old>1.10.9</old><new>1.10.10</new><step_count>2</step_count>\"}"},
      {.name = "SingleStepDeleted",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = "delete-sentinel"},
       .expected = "sentinel must still exist"},
      {.name = "SingleStepNotRewritten",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = exit0, .out = TAGGED_BLOCK},
       .expected = "sentinel must be rewritten to NEW version; got: {\"version\":\"1.10.9\"}"},

      // Five releases behind.
      {.name = "MultiStepExitStatus",
       .case_name = "multi_step_mismatch_emits_block_with_step_count",
       .fault = {.fault = exit3},
       .expected = "exit non-zero: ExitStatus(ExitStatus(3))"},
      {.name = "MultiStepNoBlock",
       .case_name = "multi_step_mismatch_emits_block_with_step_count",
       .fault = {.fault = exit0, .out = "nothing to say\n"},
       .expected = "got: nothing to say\n"},
      {.name = "MultiStepWrongStepCount",
       .case_name = "multi_step_mismatch_emits_block_with_step_count",
       .fault = {.fault = exit0, .out = TAGGED_BLOCK},
       .expected = "expected step_count=5; got: " + TAGGED_BLOCK},
      {.name = "MultiStepIgnoresSentinel",
       .case_name = "multi_step_mismatch_emits_block_with_step_count",
       .fault = {.fault = "delete-sentinel"},
       .expected = std::nullopt},

      // Live and psyche perches: a block, and no echo-commune marker anywhere.
      {.name = "EchoCommuneExitStatus",
       .case_name = "echo_commune_does_not_spawn_when_version_block_fires",
       .fault = {.fault = exit3},
       .expected = "exit non-zero: ExitStatus(ExitStatus(3))"},
      {.name = "EchoCommuneNoBlock",
       .case_name = "echo_commune_does_not_spawn_when_version_block_fires",
       .fault = {.fault = exit0},
       .expected = "expected version block in stdout (mismatch present + perch resolved + sentinel mismatched); got: "},
      {.name = "EchoCommunePsycheMarker",
       .case_name = "echo_commune_does_not_spawn_when_version_block_fires",
       .fault = {.fault = "more-done test-live-psyche"},
       .expected = ".more-done was created at $TMPDIR/.tmpXXXXXX/vrinery/test-live-psyche/.more-done \u2014 "
                   "version-block emission "
                   "should have early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)"},
      {.name = "EchoCommuneLiveMarker",
       .case_name = "echo_commune_does_not_spawn_when_version_block_fires",
       .fault = {.fault = "more-done test-live"},
       .expected = ".more-done found at $TMPDIR/.tmpXXXXXX/vrinery/test-live/.more-done \u2014 early-return on "
                   "Emitted is broken"},
      {.name = "EchoCommuneStrayFileIgnored",
       .case_name = "echo_commune_does_not_spawn_when_version_block_fires",
       .fault = {.fault = "more-done "},
       .expected = std::nullopt},
      {.name = "EchoCommuneDeleted",
       .case_name = "echo_commune_does_not_spawn_when_version_block_fires",
       .fault = {.fault = "delete-sentinel"},
       .expected = "sentinel must exist"},
      {.name = "EchoCommuneNotRewritten",
       .case_name = "echo_commune_does_not_spawn_when_version_block_fires",
       .fault = {.fault = exit0, .out = BLOCK},
       .expected = "sentinel must be rewritten to NEW version on the mismatch path; got: {\"version\":\"1.10.9\"}"},

      // The block reason read as JSON.
      {.name = "ReasonExitStatus",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit3, .out = BLOCK, .err = "boom\n"},
       .expected = "vrin exited non-zero: ExitStatus(ExitStatus(3)) stderr=boom\n"},
      {.name = "ReasonNotJson",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = "decision: block\n"},
       .expected = "stdout is not valid JSON: decision: block\n (expected value at line 1 column 1)"},
      {.name = "ReasonTwoDocuments",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = "{\"decision\":\"block\"}\n{\"decision\":\"block\"}\n"},
       .expected = "stdout is not valid JSON: {\"decision\":\"block\"}\n{\"decision\":\"block\"}\n (trailing "
                   "characters at line 2 "
                   "column 1)"},
      {.name = "ReasonDecisionMissing",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = "{\"reason\":\"x\"}"},
       .expected = "assertion `left == right` failed\n  left: Null\n right: \"block\""},
      {.name = "ReasonDecisionTrue",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = "{\"decision\":true,\"reason\":\"x\"}"},
       .expected = "assertion `left == right` failed\n  left: Bool(true)\n right: \"block\""},
      {.name = "ReasonDecisionCapitalised",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = "{\"decision\":\"Block\",\"reason\":\"x\"}"},
       .expected = "assertion `left == right` failed\n  left: String(\"Block\")\n right: \"block\""},
      {.name = "ReasonNotString",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = "{\"decision\":\"block\",\"reason\":[\"x\"]}"},
       .expected = "reason field missing or not a string"},
      {.name = "ReasonMissingRequiredText",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = decision_json(REASON_LACKING)},
       .expected = "reason missing required substring: \"<new>1.10.10</new>\"\nfull "
                   "reason:\n" + std::string(REASON_LACKING)},
      {.name = "ReasonPlaceholder",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = decision_json(std::string(REASON) + " {new_date} {old_date}")},
       .expected = "reason contains unsubstituted placeholder \"{old_date}\" \u2014 format! template "
                   "regression\nfull reason:\n" +
                   std::string(REASON) + " {new_date} {old_date}"},

      // Rolling the Sentinel back.
      {.name = "RollbackExitStatus",
       .case_name = "version_remind_rollback_round_trip",
       .fault = {.fault = exit3},
       .expected = "exit non-zero: ExitStatus(ExitStatus(3))"},
      {.name = "RollbackDeleted",
       .case_name = "version_remind_rollback_round_trip",
       .fault = {.fault = "delete-sentinel"},
       .expected = "sentinel must exist"},
      {.name = "RollbackLeftAlone",
       .case_name = "version_remind_rollback_round_trip",
       .fault = {.fault = exit0},
       .expected = "sentinel rolled back to 1.10.9; got: {\"version\":\"1.10.10\"}"},
      {.name = "RollbackPrettyJson",
       .case_name = "version_remind_rollback_round_trip",
       .fault = {.fault = exit0, .sentinel = "{\n  \"version\": \"1.10.9\"\n}\n"},
       .expected = "sentinel rolled back to 1.10.9; got: {\n  \"version\": \"1.10.9\"\n}\n"},

      // Validation of the version argument.
      {.name = "MissingArgExitsZero",
       .case_name = "version_remind_missing_arg_exits_nonzero",
       .fault = {.fault = exit0, .err = "usage: vrin\n"},
       .expected = "missing positional must exit non-zero (clap-emitted); got: ExitStatus(ExitStatus(0))"},
      {.name = "MissingArgUsageOnStdout",
       .case_name = "version_remind_missing_arg_exits_nonzero",
       .fault = {.fault = "exit 2", .out = "usage: vrin\n"},
       .expected = "clap must emit usage / error to stderr"},
      {.name = "NonSemverExitsTwo",
       .case_name = "version_remind_non_semver_exits_1",
       .fault = {.fault = "exit 2", .err = "error: not semver\n"},
       .expected = "assertion `left == right` failed: non-semver arg must exit 1; stderr=error: not semver\n\n"
                   "  left: 2\n right: 1"},
      {.name = "NonSemverKilled",
       .case_name = "version_remind_non_semver_exits_1",
       .fault = {.fault = "kill"},
       .expected = "assertion `left == right` failed: non-semver arg must exit 1; stderr=\n  left: -1\n right: 1"},
      {.name = "NonSemverWithoutTheWord",
       .case_name = "version_remind_non_semver_exits_1",
       .fault = {.fault = "exit 1", .err = "bad VERSION\n"},
       .expected = "stderr must mention `semver`; got: bad VERSION\n"},
      {.name = "NonSemverCapitalsPass",
       .case_name = "version_remind_non_semver_exits_1",
       .fault = {.fault = "exit 1", .err = "not a SemVer\n"},
       .expected = std::nullopt},
      {.name = "NonSemverEmptySentinel",
       .case_name = "version_remind_non_semver_exits_1",
       .fault = {.fault = "exit 1", .err = "semver", .sentinel = ""},
       .expected = "sentinel must not be written on validation failure"},

      // vrin that cannot be found or started.
      {.name = "ExecutableMissing",
       .case_name = "sentinel_equal_no_emit",
       .expected = "vrin binary must be built: LookupError { cause: Some(NotFoundError { path: \"/nonexistent/vrin\" "
                   "}) }",
       .runs = 0,
       .exe = Exe::missing},
      {.name = "HookIdleNotExecutable",
       .case_name = "first_install_silent_writes_sentinel",
       .expected = "vrin hook-idle subprocess: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }",
       .runs = 0,
       .exe = Exe::not_executable},
      {.name = "VersionRemindNotExecutable",
       .case_name = "version_remind_rollback_round_trip",
       .expected = "vrin version-remind subprocess: Os { code: 13, kind: PermissionDenied, message: \"Permission "
                   "denied\" }",
       .runs = 0,
       .exe = Exe::not_executable},

      // Output that no vrin should give: still a message, never a crash or a hang.
      {.name = "NoOutputIsNotJson",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0},
       .expected = "stdout is not valid JSON:  (EOF while parsing a value at line 1 column 0)"},
      {.name = "InvalidUtf8Replaced",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = exit0, .out = std::string("\xff\xfe") + "<old>1.10.9</old>"},
       .expected = "expected decision:block in stdout; got: \uFFFD\uFFFD<old>1.10.9</old>"},
      {.name = "InvalidUtf8IsNotJson",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = exit0, .out = std::string("\xff") + "{}"},
       .expected = "stdout is not valid JSON: \uFFFD{} (expected value at line 1 column 1)"},
      {.name = "MegabytesOfOutput",
       .case_name = "single_step_mismatch_emits_block",
       .fault = {.fault = "flood"},
       .expected = "expected decision:block in stdout; got: " + std::string(4194304, 'o')},
      {.name = "MegabytesAreNotJson",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = "flood"},
       .expected = "stdout is not valid JSON: " + std::string(4194304, 'o') + " (expected value at line 1 column 1)"},
      {.name = "DeepNestingIsNotJson",
       .case_name = "block_reason_matches_reference_invariants",
       .fault = {.fault = "nest"},
       .expected = "stdout is not valid JSON: "
                   "" + std::string(100000, '[') + " (recursion limit exceeded at line 1 column 129)"},
  };
}

// Every row runs with a private TMPDIR, the fake vrin, and the three variables in a known
// state: ZOR_HOME and ZOR_OVERRIDE_PKG_VERSION set, REZAZU_PLUGIN_ROOT absent.
class CaseRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, tmpdir() would be the relative "tmp" and the next line would create it
    // in the working directory. A fatal failure in SetUp also keeps GoogleTest from running the
    // test body.
    ASSERT_FALSE(dir_.path().empty());
    // A directory of its own below dir_, because run() demands that it be empty after the case.
    // The log, the unusable vrin and the working directories of the later tests lie beside it,
    // where they do not count as leftovers.
    fs::create_directory(tmpdir());
    env_.set("TMPDIR", tmpdir().string());
    // The variable through which the cases find vrin: use_executable and the tests with the
    // bundled vrin replace just this value and leave the rest of the set-up as it is.
    env_.set("VCL_BIN_EXE_vrin", test_support::FAKE_VRIN.string());
    env_.unset("VCL_RUNNER");
    env_.set("FAKE_VRIN_REAL", test_support::BUNDLED_VRIN.string());
    env_.set("FAKE_VRIN_LOG", log().string());
    // Cleared so that a value inherited from outside cannot change what the fake does. apply()
    // then sets the first three for every row, and FAKE_VRIN_SENTINEL and FAKE_VRIN_WHEN only for
    // a row that has them; the others stay unset throughout these tests.
    for (const char* name : {"FAKE_VRIN_FAULT", "FAKE_VRIN_STDOUT", "FAKE_VRIN_STDERR", "FAKE_VRIN_SENTINEL",
                             "FAKE_VRIN_WHEN", "FAKE_VRIN_ON", "FAKE_VRIN_LEAVE", "FAKE_VRIN_MARKS",
                             "FAKE_VRIN_GROUPS"}) {
      env_.unset(name);
    }
    // Must be absent at the start: the log records this variable, and only the echo-commune guard
    // case is expected to hand it to vrin.
    env_.unset("VRIN_ECHO_COMMUNE");
    // Values that no case uses itself, so run() can tell a variable put back from one left with
    // the case's own value. REZAZU_PLUGIN_ROOT starts absent to cover the other half: it must be
    // removed again afterwards, not left as an empty string.
    env_.set("ZOR_HOME", "/outer/zor-home");
    env_.unset("REZAZU_PLUGIN_ROOT");
    env_.set("ZOR_OVERRIDE_PKG_VERSION", "0.0.0-outer");
  }

  fs::path tmpdir() const { return dir_.path() / "tmp"; }
  fs::path log() const { return dir_.path() / "runs.log"; }

  // Only adds to what SetUp left: a Sentinel text or a condition from an earlier call would stay
  // in force. Call it once per test, before the case runs, since a child process takes its
  // environment at the start.
  void apply(const Fault& fault) {
    env_.set("FAKE_VRIN_FAULT", fault.fault);
    env_.set("FAKE_VRIN_STDOUT", fault.out);
    env_.set("FAKE_VRIN_STDERR", fault.err);
    if (fault.sentinel) env_.set("FAKE_VRIN_SENTINEL", *fault.sentinel);
    if (fault.when) env_.set("FAKE_VRIN_WHEN", *fault.when);
  }

  // Exe::fake needs nothing here, as SetUp has already chosen the fake. The function returns void
  // because ASSERT_TRUE needs that, and a failed assertion leaves only this function; the caller
  // has to wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void use_executable(Exe exe) {
    if (exe == Exe::missing) env_.set("VCL_BIN_EXE_vrin", "/nonexistent/vrin");
    if (exe == Exe::not_executable) {
      const fs::path path = dir_.path() / "vrin";
      // A script that would run if it were allowed to, so the missing execute bit is the one
      // reason for the failure. The mode is then set outright to 0644; with no execute bit at all
      // even root is refused, with the code 13 that the rows expect.
      ASSERT_TRUE(test_support::write_file(path, "#!/bin/sh\nexit 0\n"));
      ::chmod(path.c_str(), 0644);
      env_.set("VCL_BIN_EXE_vrin", path.string());
    }
  }

  // The lines the fake vrin logged, one per run, with the Sandbox path in a fixed form:
  // "<arguments>|<ZOR_OVERRIDE_PKG_VERSION>|<VRIN_ECHO_COMMUNE>|<ZOR_HOME>|<REZAZU_PLUGIN_ROOT>|<stdin>".
  std::vector<std::string> runs() const {
    std::vector<std::string> lines = logged();
    // Sandbox names differ from run to run, so the lines can be compared with fixed text only
    // after this.
    for (std::string& line : lines) line = normalised(line);
    return lines;
  }

  // The ZOR_HOME of each logged run, as it was.
  std::vector<std::string> homes() const {
    std::vector<std::string> found;
    // Reads the raw lines and not runs(): normalising turns each Sandbox name into the same text,
    // and the check that no two runs shared a Sandbox would then fail every time.
    for (const std::string& line : logged()) {
      std::size_t at = 0;
      // Steps to the third "|", the one before ZOR_HOME. In "hook-idle|1.10.10|-|/t/a|/t/b|{}" the
      // bars are found at 9, 17 and 19. The search starts at index 1, so the first field, the
      // arguments, must not be empty.
      for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find('|', at + 1);
      // Continuing the example, the next bar is at 24, so the length is 24 - 19 - 1 = 4 and the
      // field is "/t/a". A line with fewer than three bars adds nothing, which then shows as a
      // wrong number of runs in EndsWithItsMessage.
      if (at != std::string::npos) found.push_back(line.substr(at + 1, line.find('|', at + 1) - at - 1));
    }
    return found;
  }

  // The fake vrin's log, a line per run; nothing when no run wrote it.
  std::vector<std::string> logged() const {
    // A log that cannot be read counts as empty, which is what the rows with runs = 0 rely on.
    // Each run must log exactly one line: a line feed inside a field would make one run count as
    // two.
    std::istringstream in(test_support::read_file(log()).value_or(""));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Runs the case and checks what every case must leave behind, pass or fail.
  runner::CompletedCase run(std::string_view case_name) {
    const suite::CaseRecord* record = record_named(case_name);
    if (record == nullptr) {
      // ADD_FAILURE and not a fatal assertion, because those can be used only in functions that
      // return void. The empty result lets the caller go on to its own checks with the test
      // already marked as failed.
      ADD_FAILURE() << "no case named " << case_name;
      return {};
    }
    runner::CompletedCase done = run_case(*record);
    // Taken once for the check below. It is empty for a case that passed, and an empty text does
    // not start with "uncaught exception", so the check holds for passing cases too.
    const std::string message = reported_message(done);
    EXPECT_FALSE(message.starts_with("uncaught exception"))
        << "something other than a failed check left the case: " << message;
    EXPECT_TRUE(fs::is_empty(tmpdir())) << "the Sandbox outlived the case";
    // run_case has joined the case's thread by now, so these read what the case left for good and
    // not a state it is still about to undo. get_env gives nullopt for an absent variable, which
    // keeps that apart from an empty value.
    EXPECT_EQ(get_env("ZOR_HOME"), "/outer/zor-home");
    EXPECT_EQ(get_env("REZAZU_PLUGIN_ROOT"), std::nullopt);
    EXPECT_EQ(get_env("ZOR_OVERRIDE_PKG_VERSION"), "0.0.0-outer");
    { const suite::EnvLock::Token token = suite::ENV_LOCK.take(); }
    return done;
  }

  // The message with this row's Sandbox path in a fixed form.
  std::string normalised(std::string message) const {
    // Two replacements work together: the private directory becomes "$TMPDIR" and the random part
    // of a Sandbox name becomes fixed, so a path reads
    // "$TMPDIR/.tmpXXXXXX/vrinery/test-live/.more-done" whatever the run.
    return test_support::normalise(std::move(message),
                                   {.sandbox_names = true, .texts = {{tmpdir().string(), "$TMPDIR"}}});
  }

  // Members are destroyed in reverse order, so env_ goes before dir_: the record of the
  // environment is finished with while the directory that TMPDIR names is still held. Keep this
  // order.
  TempDir dir_;
  EnvRecord env_;
};

// Adds the row parameter in a class of its own, so that the plain TEST_F tests further down can
// use CaseRunTest without one.
class CaseFaultTest : public CaseRunTest, public ::testing::WithParamInterface<Row> {};

TEST_P(CaseFaultTest, EndsWithItsMessage) {
  const Row& row = GetParam();
  apply(row.fault);
  // The environment must be complete before run(), and a set-up that failed halfway would leave
  // the fake in place, so the test stops here instead of reporting a misleading message.
  ASSERT_NO_FATAL_FAILURE(use_executable(row.exe));

  const runner::CompletedCase done = run(row.case_name);

  if (row.expected) {
    // Fatal, since a case that passed has no report and every check in this branch would only fail
    // again.
    ASSERT_EQ(done.outcome.kind, Kind::failed) << "the case passed";
    // The report went to the case's capture, under the case's thread name, and is all the
    // capture holds. The capture keeps vrin's bytes as they were written; reports show them
    // decoded.
    const std::string head = "\nthread '" + std::string(row.case_name) + "' (";
    // Decodes the whole capture, because the head of the report is checked as well as its message.
    // The head ends at the opening parenthesis, so what follows it on that line is not compared.
    const std::string shown = text::decode_lossy(done.output.copy());
    // The excerpt is cut to 200 characters because the capture of a "flood" row runs to megabytes.
    EXPECT_TRUE(shown.starts_with(head)) << shown.substr(0, 200);
    const std::optional<std::string> message = test_support::reported_message(shown);
    // Must be fatal: the optional is dereferenced on the next line. Unlike the helper
    // reported_message(), this keeps a missing report apart from an empty message.
    ASSERT_TRUE(message.has_value()) << shown.substr(0, 200);
    expect_same_text(normalised(*message), *row.expected);
  } else {
    // The message is printed on a mismatch, so an unexpected failure shows which check in the case
    // rejected an output that should be tolerated.
    EXPECT_EQ(done.outcome.kind, Kind::passed) << reported_message(done);
  }
  // Looked at for passing and failing cases alike: a case can end with the right message and still
  // have started vrin too often or not often enough.
  const std::vector<std::string> logged = homes();
  EXPECT_EQ(logged.size(), static_cast<std::size_t>(row.runs));
  // A set drops repeats, so a smaller size means a home was used twice. With no run or one run
  // this holds by itself; it has force in the rows with two, where scenarios A and B must each
  // have their own Sandbox.
  const std::set<std::string> distinct(logged.begin(), logged.end());
  EXPECT_EQ(distinct.size(), logged.size()) << "two runs shared a Sandbox";
}

// Names the tests after the rows, as in "Faults/CaseFaultTest.EndsWithItsMessage/NoPerchBlock", so
// a single row can be picked with a filter and keeps its name when rows are added before it.
INSTANTIATE_TEST_SUITE_P(Faults, CaseFaultTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row_info) { return row_info.param.name; });

// Through the fake vrin without a fault, every case passes and gives vrin exactly its
// arguments, environment and input.
TEST_F(CaseRunTest, EveryCasePassesAndGivesVrinItsInputs) {
  // The cases run one after another within one fixture, so the log gathers their lines in the
  // order of the table. It calls run_case and not run(), and the three variables are therefore
  // checked once, after the loop.
  for (const suite::CaseRecord* record : cases::CASE_TABLE) {
    SCOPED_TRACE(record->name);
    const runner::CompletedCase done = run_case(*record);
    EXPECT_EQ(done.outcome.kind, Kind::passed) << reported_message(done);
    // Checked inside the loop so that a Sandbox left behind is put down to the case that left it,
    // through the trace above.
    EXPECT_TRUE(fs::is_empty(tmpdir()));
  }
  EXPECT_EQ(get_env("ZOR_HOME"), "/outer/zor-home");
  EXPECT_EQ(get_env("REZAZU_PLUGIN_ROOT"), std::nullopt);
  EXPECT_EQ(get_env("ZOR_OVERRIDE_PKG_VERSION"), "0.0.0-outer");

  // Covers two fields, ZOR_HOME and REZAZU_PLUGIN_ROOT. After normalising, this shows that each is
  // a Sandbox path below the private TMPDIR, not that both name the same Sandbox.
  const std::string home = "$TMPDIR/.tmpXXXXXX|$TMPDIR/.tmpXXXXXX|";
  // The fields follow the order given at runs(), with "-" for a variable that vrin did not get.
  // Here the "-" is VRIN_ECHO_COMMUNE, which SetUp removed.
  const std::string standard = "hook-idle|1.10.10|-|" + home + "{\"session_id\":\"test-session\"}";
  // One line per run in table order, so a new or moved case needs its line at the same place; the
  // malformed case has two. In the first two version-remind lines the "-" for the version matters:
  // SetUp sets "0.0.0-outer", so the case must have taken the variable away for vrin. The
  // version-remind lines end after the last bar because those runs get no input.
  const std::vector<std::string> expected = {
      standard,                                                                       // block reason
      "hook-idle|1.10.10|-|" + home + "{\"session_id\":\"test-session-live\"}",  // echo commune
      standard,                                                                       // first install
      standard,                                                                       // malformed A
      standard,                                                                       // malformed B
      standard,                                                                       // multi step
      "hook-idle|1.10.10|-|" + home + "{}",                                           // no perch
      standard,                                                                       // sentinel equal
      standard,                                                                       // single step
      "hook-idle|1.10.10|-|" + home + "{\"session_id\":\"test-session\",\"stop_hook_active\":true}",
      "version-remind|-|-|" + home,
      "version-remind not-a-version|-|-|" + home,
      "version-remind 1.10.9|1.10.10|-|" + home,
      "hook-idle|1.10.10|1|" + home + "{\"session_id\":\"test-session\"}",  // echo-commune guard
  };
  // Compares the whole list at once, so a missing, extra or reordered run fails as surely as a
  // wrong field.
  EXPECT_EQ(runs(), expected);
}

// ---- The note about the reference file ----------------------------------------------

constexpr std::string_view REFERENCE = "tests/fixtures/version_changelog_block_reference.txt";
// Ends with a space, so that expect_note can put the verdict straight after it.
constexpr std::string_view NOTE_HEAD = "NOTE: reference file at tests/fixtures/version_changelog_block_reference.txt ";

// Changes the working directory for one scope; tests otherwise run from the repository root.
class WorkingDirectory {
 public:
  // The old directory is stored before the change, as the initialiser list runs before the body.
  // The working directory belongs to the whole process, which is why the change reaches the thread
  // that run_case starts, and why no other thread may depend on it meanwhile.
  explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The note is one line: the fixed head, the verdict, then the regeneration command in
// backquotes, which names the reference-printing unit check.
void expect_note(const std::string& captured, std::string_view verdict) {
  // For the verdict "missing." this gives the fixed head, then "missing. Regenerate via `". The
  // verdict has to bring its own full stop.
  const std::string head = std::string(NOTE_HEAD) + std::string(verdict) + " Regenerate via `";
  EXPECT_TRUE(captured.starts_with(head)) << captured;
  EXPECT_TRUE(captured.ends_with("`.\n")) << captured;
  // Together with the ending checked above, a count of one means that the only line feed is the
  // last character: the capture is this one line and nothing else.
  EXPECT_EQ(std::count(captured.begin(), captured.end(), '\n'), 1) << captured;
  EXPECT_NE(captured.find("print_canonical_block_reason_for_reference"), std::string::npos) << captured;
}

TEST_F(CaseRunTest, BundledVrinWithoutReferenceFileNotesItAndPasses) {
  // Takes the place of the fake that SetUp chose. The path has to be good from another working
  // directory too, since the case runs after the change below.
  env_.set("VCL_BIN_EXE_vrin", test_support::BUNDLED_VRIN.string());
  // An empty directory, so the relative path of the reference file leads nowhere. It lies beside
  // tmpdir() and not in it, or run() would take it for a leftover.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // Declared outside the block so that it outlives the change of directory, which is undone before
  // the results are checked.
  runner::CompletedCase done;
  {
    const WorkingDirectory cwd(elsewhere);
    done = run("block_reason_matches_reference_invariants");
  }
  EXPECT_EQ(done.outcome.kind, Kind::passed) << reported_message(done);
  expect_note(done.output.copy(), "missing.");
}

TEST_F(CaseRunTest, BundledVrinMatchesTheCommittedReference) {
  env_.set("VCL_BIN_EXE_vrin", test_support::BUNDLED_VRIN.string());
  const runner::CompletedCase done = run("block_reason_matches_reference_invariants");
  EXPECT_EQ(done.outcome.kind, Kind::passed) << reported_message(done);
  // The outcome alone would not show a difference, because the case passes with a note when the
  // file is missing or differs. Only the empty capture tells that the committed file and the live
  // text agree.
  EXPECT_EQ(done.output.copy(), "");
}

TEST_F(CaseRunTest, ReferenceFileComparedTrimmed) {
  struct NoteRow {
    const char* name;
    std::optional<std::string> reference;  // absent: no file
    // The text that expect_note wants between the fixed head and the regeneration command; a null
    // pointer asks for an empty capture instead.
    const char* verdict;                   // nullptr: no note
  };
  const std::string reason(REASON);
  std::string crlf_inside = reason;
  // Resumes two characters on, past the inserted "\r\n"; from at + 1 it would find the same line
  // feed again and never end. In "a\nb\nc" the first is at 1 and moves to 2, and the search from 3
  // finds the next at 4.
  for (std::size_t at = crlf_inside.find('\n'); at != std::string::npos; at = crlf_inside.find('\n', at + 2)) {
    crlf_inside.replace(at, 1, "\r\n");
  }
  // The second row pins that a file that is not UTF-8 counts as missing, not as different. The
  // last two set the bounds of the trimming: white space around the text is ignored, while a
  // changed line end within it is a difference.
  const NoteRow note_rows[] = {
      {.name = "no file", .reference = std::nullopt, .verdict = "missing."},
      {.name = "not UTF-8", .reference = reason + "\xff", .verdict = "missing."},
      {.name = "line ends inside differ", .reference = crlf_inside, .verdict = "differs from live output."},
      {.name = "only surrounding white space differs", .reference = "  " + reason + "\r\n", .verdict = nullptr},
  };
  // White space around the decision, Unicode white space included, is trimmed before parsing.
  apply({.fault = "exit 0", .out = "\n\u00a0\n" + decision_json(REASON) + "\u3000\n"});
  // The fault applied above serves every row: vrin's output stays the same and only the reference
  // file changes, so a different verdict can come from the file alone.
  for (const NoteRow& note_row : note_rows) {
    SCOPED_TRACE(note_row.name);
    const fs::path cwd_dir = dir_.path() / "cwd";
    // Clears the file of the row before, so each row sees only its own reference and the rows can
    // stand in any order. On the first pass there is nothing to remove, which remove_all does not
    // treat as an error.
    fs::remove_all(cwd_dir);
    fs::create_directory(cwd_dir);
    if (note_row.reference) {
      // Only cwd_dir exists at this point, so write_file has to create the directories of the
      // reference path below it. A failure is fatal, because the case would otherwise report
      // "missing." for the wrong reason.
      ASSERT_TRUE(test_support::write_file(cwd_dir / REFERENCE, *note_row.reference));
    }
    runner::CompletedCase done;
    {
      // Its scope ends before the next pass removes cwd_dir, so the process is never standing in a
      // directory that is being deleted.
      const WorkingDirectory cwd(cwd_dir);
      done = run("block_reason_matches_reference_invariants");
    }
    // Holds for every row: the state of the reference file decides whether there is a note, never
    // whether the case passes.
    EXPECT_EQ(done.outcome.kind, Kind::passed) << reported_message(done);
    // The null test has to come first, since expect_note takes a string_view, which must not be
    // made from a null pointer.
    if (note_row.verdict != nullptr) {
      expect_note(done.output.copy(), note_row.verdict);
    } else {
      EXPECT_EQ(done.output.copy(), "");
    }
  }
}

}  // namespace
