// The JSON event stream as the run loop drives it, over a small table of cases.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/output.hpp"
#include "runner/run.hpp"
#include "text/json.hpp"

namespace {

suite::EntryOutcome passes() { return suite::EntryOutcome::success(); }
// Fails by returning an outcome, not through a failed check as the fake suite does.
suite::EntryOutcome fails() { return suite::EntryOutcome::failure("returned failure"); }

// Every record has the same source position, which the expected listing repeats. The path contains
// a single backslash, so the listing also shows how JSON output escapes it.
suite::CaseRecord make(std::string_view name, suite::CaseEntry entry, bool ignore = false) {
  suite::CaseRecord record;
  record.name = name;
  record.ignore = ignore;
  record.source_path = "tests\\fake.cpp";
  record.start_line = 7;
  record.start_col = 4;
  record.end_line = 7;
  record.end_col = 9;
  record.entry = entry;
  return record;
}

const suite::CaseRecord FAILS = make("fails", fails);
// Its body would pass if it ran, so counting it as ignored and not as passed shows that it was
// skipped.
const suite::CaseRecord IDLE = make("idle", passes, true);
const suite::CaseRecord PASSES = make("passes", passes);
const suite::CaseRecord* const TABLE[] = {&FAILS, &IDLE, &PASSES};

struct JsonRunResult {
  int status;
  std::vector<std::string> lines;  // without their line feeds
};

// Runs the loop inside this process and collects its output in memory. The list is taken by value
// because a program name is put in front, in the place of argv[0].
JsonRunResult run_json(std::vector<std::string> args) {
  args.insert(args.begin(), "fake");
  runner::StringOutput out;
  runner::RunEnvironment environment;
  environment.out = &out;
  // Answers for one variable and reports every other as unset, so settings such as
  // VCL_TEST_THREADS in the real environment can't change these runs.
  environment.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "VCL_ENABLE_UNSTABLE") return std::string();
    return std::nullopt;
  };
  JsonRunResult run{runner::run_with(args, TABLE, environment), {}};
  std::istringstream stream(out.text());
  // getline drops the line feeds, and one at the very end adds no empty entry, so the number of
  // lines can be checked exactly.
  for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
  return run;
}

// The text of a string member. A line that is not JSON comes back inside a marker, so the failed
// comparison shows it. A member that is absent or not a string gives an empty text.
std::string member(const std::string& line, std::string_view key) {
  const text::json::ParseResult parsed = text::json::parse(line);
  if (!parsed.ok()) return "<not JSON: " + line + ">";
  const text::json::Value* value = parsed->find(key);
  return value != nullptr && value->as_string() != nullptr ? *value->as_string() : std::string();
}

TEST(JsonRun, ParallelRunHasStartResultPerCaseBetweenSuiteLines) {
  const JsonRunResult run = run_json({"-Z", "unstable-options", "--format", "json", "--test-threads", "2"});
  EXPECT_EQ(run.status, 101);
  // The suite's start line, three `started` lines, three results and the closing line, 8 in all.
  // It is an ASSERT because the lines are accessed by position below.
  ASSERT_EQ(run.lines.size(), 1u + 3u + 3u + 1u);
  EXPECT_EQ(run.lines.front(), R"({ "type": "suite", "event": "started", "test_count": 3 })");
  // Only the beginning is compared, since the line goes on with a duration that varies.
  EXPECT_TRUE(run.lines.back().starts_with(R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 1, )"
                                           R"("ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": )"))
      << run.lines.back();
  // Each case: its started line, then exactly one result line with the right event.
  std::map<std::string, std::vector<std::string>> events;
  for (std::size_t i = 1; i + 1 < run.lines.size(); ++i) {
    SCOPED_TRACE(run.lines[i]);
    EXPECT_EQ(member(run.lines[i], "type"), "test");
    events[member(run.lines[i], "name")].push_back(member(run.lines[i], "event"));
  }
  const std::map<std::string, std::vector<std::string>> expected = {
      {"fails", {"started", "failed"}}, {"idle", {"started", "ignored"}}, {"passes", {"started", "ok"}}};
  // Comparing whole maps also catches an unknown case name, a repeated result, or a result that
  // comes before its `started` line.
  EXPECT_EQ(events, expected);
}

TEST(JsonRun, ListingIsDiscoveryLinesInTableOrder) {
  const JsonRunResult run = run_json({"-Z", "unstable-options", "--format", "json", "--list"});
  EXPECT_EQ(run.status, 0);
  // These are raw strings, so `\\` is two characters: the JSON escape for the one backslash in the
  // path. The ignored case is listed like the others and counts in the total of 3 as well as in
  // `ignored`.
  const std::vector<std::string> expected = {
      R"({ "type": "suite", "event": "discovery" })",
      R"({ "type": "test", "event": "discovered", "name": "fails", "ignore": false, "ignore_message": "", )"
      R"("source_path": "tests\\fake.cpp", "start_line": 7, "start_col": 4, "end_line": 7, "end_col": 9 })",
      R"({ "type": "test", "event": "discovered", "name": "idle", "ignore": true, "ignore_message": "", )"
      R"("source_path": "tests\\fake.cpp", "start_line": 7, "start_col": 4, "end_line": 7, "end_col": 9 })",
      R"({ "type": "test", "event": "discovered", "name": "passes", "ignore": false, "ignore_message": "", )"
      R"("source_path": "tests\\fake.cpp", "start_line": 7, "start_col": 4, "end_line": 7, "end_col": 9 })",
      R"({ "type": "suite", "event": "completed", "tests": 3, "benchmarks": 0, "total": 3, "ignored": 1 })",
  };
  EXPECT_EQ(run.lines, expected);
}

}  // namespace
