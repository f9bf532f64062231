/*
 * Checks the hook-idle decision against tables of situations, each built in memory by changing a
 * fresh copy of the reference inputs. The contract test runs decide_hook_idle as a whole, then
 * repeats the run through session_to_resolve and decide_without_sentinel to see which part settles
 * it and that this part gives the same outcome. The remaining tests look at the announcement
 * itself: first the raw output line, then the reason text, which reason_of takes out of the parsed
 * JSON. The rows share no state, so their order does not matter.
 */
#include "vrin/hook_idle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tests/support/reference_inputs.hpp"
#include "text/json.hpp"

namespace {

using test_support::PAYLOAD;
using test_support::reference_inputs;

// Searched for in the raw output without parsing, so it matches only while the JSON is written
// without spaces around the colon.
constexpr std::string_view BLOCK_MARKER = R"("decision":"block")";
// As text "1.10.9" sorts after "1.10.10", so the default pair of versions announces only if the
// parts are compared as numbers.
constexpr std::string_view SEEN_1_10_9 = R"({"version":"1.10.9"})";
constexpr std::string_view WRITES_1_10_10 = R"({"version":"1.10.10"})";
constexpr std::string_view NO_WRITE = "";  // expected: the Sentinel is left alone
// The leading control byte keeps these three markers apart from any file text used in the table.
// The literal is split because a hex escape takes in every hex digit after it: "\x01absent" would
// read "01ab" as one character code.
constexpr std::string_view ABSENT = "\x01" "absent";
constexpr std::string_view UNREADABLE = "\x01" "unreadable";
constexpr std::string_view OVERSIZED = "\x01" "oversized";

// The part of the decision that ends a run: session_to_resolve (the environment and the
// payload), decide_without_sentinel (the Perch and the current version) or decide_by_sentinel.
enum class DecidedBy { payload, perch, sentinel };

// One situation of the contract. Everything not named is the reference situation.
struct ContractRow {
  // Rows use designated initializers, which must name fields in the order declared here, so moving
  // a field breaks the rows that name it.
  std::string_view name;
  std::string_view payload = PAYLOAD;
  // ABSENT: no Sentinel file; UNREADABLE: no access; OVERSIZED: more than SENTINEL_LIMIT bytes
  std::string_view sentinel = SEEN_1_10_9;
  bool echo_commune = false;
  bool perch = true;
  // Placed first so that the search has to get past a record that is broken or belongs to another
  // session.
  std::string_view other_perch = "";  // an extra record before the matching one
  bool home_set = true;
  std::string_view current = "1.10.10";
  // The expectations default to a silent run that the Sentinel decides, although the default
  // inputs describe an upgrade from 1.10.9 to 1.10.10. A row that announces therefore has to set
  // both blocks and writes.
  bool blocks = false;
  std::string_view writes = NO_WRITE;
  std::string_view diagnostics = "";
  DecidedBy decided_by = DecidedBy::sentinel;
  std::string_view session = "test-session";  // the Perch looked for, unless decided by the payload
};

// Names 1.10.10 as the version recorded, so it fits only rows that keep the default current
// version.
constexpr std::string_view NO_USABLE_VERSION =
    "vrin hook-idle: last-seen-version.json holds no usable version; recording 1.10.10\n";

// Several rows pin down an order or an exact match. The guards in the payload win over an
// unreadable or oversized Sentinel, and leave no diagnostics about it. "test-session-live" begins
// with the id looked for and still must not match. Build metadata is ignored when versions are
// compared, so 1.10.10+local equals 1.10.10, yet it is kept when recorded, as in 1.10.10+abc. A
// pre-release ranks below its release, so 1.10.10-rc.1 announces.
const ContractRow CONTRACT[] = {
    {.name = "older sentinel announces and records", .blocks = true, .writes = WRITES_1_10_10},
    {.name = "echo-commune guard", .echo_commune = true, .decided_by = DecidedBy::payload},
    {.name = "stop hook active", .payload = R"({"session_id":"test-session","stop_hook_active":true})",
     .decided_by = DecidedBy::payload},
    {.name = "stop hook active false does not guard",
     .payload = R"({"session_id":"test-session","stop_hook_active":false})",
     .blocks = true, .writes = WRITES_1_10_10},
    {.name = "stop hook active as a string does not guard",
     .payload = R"({"session_id":"test-session","stop_hook_active":"true"})",
     .blocks = true, .writes = WRITES_1_10_10},
    {.name = "no perch and no session id", .payload = "{}", .perch = false,
     .decided_by = DecidedBy::payload},
    {.name = "perch of another session", .perch = false,
     .other_perch = R"({"session_id":"test-session-live"})", .decided_by = DecidedBy::perch},
    {.name = "the payload's own session", .payload = R"({"session_id":"s"})", .perch = false,
     .other_perch = R"({"session_id":"s"})", .blocks = true, .writes = WRITES_1_10_10,
     .session = "s"},
    {.name = "payload not JSON", .payload = "not json {", .decided_by = DecidedBy::payload},
    {.name = "payload not an object", .payload = R"(["test-session"])",
     .decided_by = DecidedBy::payload},
    {.name = "session id not a string", .payload = R"({"session_id":7})",
     .decided_by = DecidedBy::payload},
    {.name = "empty session id", .payload = R"({"session_id":""})", .perch = false,
     .other_perch = R"({"session_id":""})", .decided_by = DecidedBy::payload},
    {.name = "broken perch record is skipped", .other_perch = "{broken", .blocks = true,
     .writes = WRITES_1_10_10},
    {.name = "ZOR_HOME unset", .home_set = false,
     .diagnostics = "vrin hook-idle: ZOR_HOME is not set; nothing to do\n",
     .decided_by = DecidedBy::payload},
    {.name = "first install records silently", .sentinel = ABSENT, .writes = WRITES_1_10_10},
    {.name = "unreadable sentinel is neither announced nor replaced", .sentinel = UNREADABLE,
     .diagnostics = "vrin hook-idle: cannot read last-seen-version.json: Permission denied; it is "
                    "left as it is and nothing is announced\n"},
    {.name = "echo-commune guard before an unreadable sentinel", .sentinel = UNREADABLE,
     .echo_commune = true, .decided_by = DecidedBy::payload},
    {.name = "oversized sentinel recorded silently", .sentinel = OVERSIZED, .writes = WRITES_1_10_10,
     .diagnostics = "vrin hook-idle: last-seen-version.json is larger than 64 KiB; recording 1.10.10\n"},
    {.name = "stop hook active before an oversized sentinel",
     .payload = R"({"session_id":"test-session","stop_hook_active":true})", .sentinel = OVERSIZED,
     .decided_by = DecidedBy::payload},
    {.name = "command substitution in sentinel", .sentinel = R"x({"version":"$(echo pwned)"})x",
     .writes = WRITES_1_10_10, .diagnostics = NO_USABLE_VERSION},
    {.name = "sentinel not JSON", .sentinel = "not-json-at-all-just-garbage",
     .writes = WRITES_1_10_10, .diagnostics = NO_USABLE_VERSION},
    {.name = "sentinel version not a string", .sentinel = R"({"version":1.10})",
     .writes = WRITES_1_10_10, .diagnostics = NO_USABLE_VERSION},
    {.name = "sentinel without version", .sentinel = R"({"seen":"1.10.9"})",
     .writes = WRITES_1_10_10, .diagnostics = NO_USABLE_VERSION},
    {.name = "empty sentinel", .sentinel = "", .writes = WRITES_1_10_10,
     .diagnostics = NO_USABLE_VERSION},
    {.name = "equal sentinel untouched", .sentinel = R"({"version":"1.10.10"})"},
    {.name = "equal in another layout untouched", .sentinel = "{ \"version\" : \"1.10.10\" }\n"},
    {.name = "equal but for build metadata untouched", .sentinel = R"({"version":"1.10.10+local"})"},
    {.name = "newer sentinel recorded silently", .sentinel = R"({"version":"1.11.0"})",
     .writes = WRITES_1_10_10},
    {.name = "pre-release of the current version is older",
     .sentinel = R"({"version":"1.10.10-rc.1"})", .blocks = true, .writes = WRITES_1_10_10},
    {.name = "invalid current version", .current = "garbage",
     .diagnostics = "vrin hook-idle: the current version `garbage` is not a valid semver version: "
                    "expected MAJOR.MINOR.PATCH; the last seen version is left alone\n",
     .decided_by = DecidedBy::perch},
    {.name = "current version with build metadata",
     .current = "1.10.10+abc", .blocks = true, .writes = R"({"version":"1.10.10+abc"})"},
};

TEST(HookIdleTest, FollowsTheContract) {
  for (const ContractRow& row : CONTRACT) {
    SCOPED_TRACE(row.name);
    vrin::HookIdleInputs inputs = reference_inputs();
    inputs.payload = row.payload;
    inputs.echo_commune = row.echo_commune;
    inputs.home_set = row.home_set;
    inputs.current_version = row.current;
    // The reference records go first, so that the Perch fields of the row alone decide what can be
    // found.
    inputs.perch_records.clear();
    if (!row.other_perch.empty()) inputs.perch_records.emplace_back(row.other_perch);
    if (row.perch) inputs.perch_records.emplace_back(test_support::PERCH_RECORD);
    if (row.sentinel == ABSENT) {
      // An empty optional is a successful read that found no file, which is the first install; the
      // error codes below are reads that failed.
      inputs.sentinel = std::optional<std::string>();
    } else if (row.sentinel == UNREADABLE) {
      // The expected diagnostic carries this code's message, "Permission denied".
      inputs.sentinel = std::make_error_code(std::errc::permission_denied);
    } else if (row.sentinel == OVERSIZED) {
      // The size limit is represented by its error code, so no large text is needed here.
      inputs.sentinel = std::make_error_code(std::errc::file_too_large);
    } else {
      // The "empty sentinel" row also comes here: a file that exists without content is reported
      // as holding no usable version, unlike an absent one, which is recorded without a word.
      inputs.sentinel = std::optional<std::string>(row.sentinel);
    }

    const vrin::HookIdleOutcome outcome = vrin::decide_hook_idle(inputs);

    // Compares two booleans, so a missing announcement fails as well as an unwanted one.
    EXPECT_EQ(outcome.output.find(BLOCK_MARKER) != std::string::npos, row.blocks) << outcome.output;
    if (!row.blocks) {
      EXPECT_EQ(outcome.output, "");
    }
    // An absent value means nothing is to be written; otherwise the text must match byte for byte.
    if (row.writes == NO_WRITE) {
      EXPECT_EQ(outcome.sentinel, std::nullopt);
    } else {
      EXPECT_EQ(outcome.sentinel, row.writes);
    }
    EXPECT_EQ(outcome.diagnostics, row.diagnostics);
    // These are raw texts from the payload and Sentinel rows. Neither the output nor the
    // diagnostics may repeat them, and this is checked on every row.
    for (std::string_view bad : {"$(echo pwned)", "not-json-at-all-just-garbage", "not json {"}) {
      EXPECT_EQ(outcome.output.find(bad), std::string::npos) << bad;
      EXPECT_EQ(outcome.diagnostics.find(bad), std::string::npos) << bad;
    }

    // The part that decides gives that outcome, and each part reads only what its runs need:
    // the first one no Perch record (a run reads them only for a session), the second no
    // Sentinel (a run reads it, under the home's lock, only when the second leaves it open).
    vrin::HookIdleInputs without_perches = inputs;
    without_perches.perch_records.clear();
    const vrin::SessionOrOutcome first = vrin::session_to_resolve(without_perches);
    // Null when the first part already ended the run with an outcome instead of naming a session.
    const std::string* session = std::get_if<std::string>(&first);
    std::optional<vrin::HookIdleOutcome> part;
    if (session == nullptr) {
      part = std::get<vrin::HookIdleOutcome>(first);
    } else {
      EXPECT_EQ(*session, row.session);
      part = vrin::decide_without_sentinel(inputs, *session);
    }
    // Together these two checks tell the three cases apart: payload gives no session, perch gives
    // a session and an outcome, and sentinel gives a session but no outcome yet.
    EXPECT_EQ(session == nullptr, row.decided_by == DecidedBy::payload);
    EXPECT_EQ(part.has_value(), row.decided_by != DecidedBy::sentinel);
    if (part) {
      EXPECT_EQ(part->output, outcome.output);
      EXPECT_EQ(part->sentinel, outcome.sentinel);
      EXPECT_EQ(part->diagnostics, outcome.diagnostics);
    }
  }
}

// The reason of a decision, read back as the host would read it.
std::string reason_of(const vrin::HookIdleOutcome& outcome) {
  // The checks here are EXPECT and not ASSERT because a fatal assertion needs a function returning
  // void. Each pointer is therefore tested again before use, and a failure yields an empty reason.
  const text::json::ParseResult parsed = text::json::parse(outcome.output);
  EXPECT_TRUE(parsed.ok()) << outcome.output;
  if (!parsed.ok()) return "";
  const text::json::Value* decision = parsed->find("decision");
  EXPECT_TRUE(decision != nullptr && decision->as_string() != nullptr &&
              *decision->as_string() == "block");
  const text::json::Value* reason = parsed->find("reason");
  EXPECT_TRUE(reason != nullptr && reason->as_string() != nullptr) << outcome.output;
  return reason != nullptr && reason->as_string() != nullptr ? *reason->as_string() : "";
}

TEST(HookIdleTest, DecisionIsOneCompactLineWithRawTags) {
  const vrin::HookIdleOutcome outcome = vrin::decide_hook_idle(reference_inputs());
  ASSERT_TRUE(outcome.output.starts_with(R"({"decision":"block","reason":"<zor-version-changelog>)"))
      << outcome.output;
  ASSERT_TRUE(outcome.output.ends_with("</zor-version-changelog>\"}\n")) << outcome.output;
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1);
  for (std::string_view tag :
       {"<old>1.10.9</old>", "<new>1.10.10</new>", "<step_count>1</step_count>"}) {
    EXPECT_NE(outcome.output.find(tag), std::string::npos) << tag;
  }
}

TEST(HookIdleTest, ReasonHoldsEveryRequiredTextAndNoPlaceholder) {
  // The decoded reason is searched, not the raw output, where the quotes around the answers would
  // be escaped. The $ names are expected literally, unexpanded.
  const std::string reason = reason_of(vrin::decide_hook_idle(reference_inputs()));
  constexpr std::string_view required[] = {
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
      "<old_date>2026-05-15</old_date>",
      "<new_date>2026-05-16</new_date>",
  };
  for (std::string_view text : required) {
    EXPECT_NE(reason.find(text), std::string::npos) << text << "\nin:\n" << reason;
  }
  // A placeholder still present would mean that its value was never filled in.
  for (std::string_view placeholder : {"{old}", "{new}", "{step_count}", "{old_date}", "{new_date}"}) {
    EXPECT_EQ(reason.find(placeholder), std::string::npos) << placeholder;
  }
}

struct ReasonRow {
  std::string_view name;
  std::string_view sentinel;
  bool with_changelog = true;
  // Every row fills all three entries; one left out would be an empty text, which find reports as
  // present in any reason.
  std::string_view expected[3];
};

// From 1.10.5 to 1.10.10 the changelog gives five steps. Without a changelog the count falls back
// to 1 and both dates to "unknown". With 1.2.0, which it does not list, only the old date is
// unknown and the count is 6.
const ReasonRow REASONS[] = {
    {.name = "five steps", .sentinel = R"({"version":"1.10.5"})",
     .expected = {"<step_count>5</step_count>", "<old_date>2026-05-11</old_date>",
                  "<old>1.10.5</old>"}},
    {.name = "no changelog", .sentinel = R"({"version":"1.10.5"})", .with_changelog = false,
     .expected = {"<step_count>1</step_count>", "<old_date>unknown</old_date>",
                  "<new_date>unknown</new_date>"}},
    {.name = "old release not listed", .sentinel = R"({"version":"1.2.0"})",
     .expected = {"<step_count>6</step_count>", "<old_date>unknown</old_date>",
                  "<new_date>2026-05-16</new_date>"}},
};

TEST(HookIdleTest, ReasonFactsFollowTheChangelog) {
  for (const ReasonRow& row : REASONS) {
    SCOPED_TRACE(row.name);
    vrin::HookIdleInputs inputs = reference_inputs();
    inputs.sentinel = std::optional<std::string>(row.sentinel);
    // Resetting leaves the inputs with no changelog at all, which is not the same as one that
    // lacks the old release.
    if (!row.with_changelog) inputs.changelog.reset();
    const std::string reason = reason_of(vrin::decide_hook_idle(inputs));
    for (std::string_view text : row.expected) {
      EXPECT_NE(reason.find(text), std::string::npos) << text << "\nin:\n" << reason;
    }
  }
}

}  // namespace
