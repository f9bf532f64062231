/*
 * Feeds run and discovery events to the JSON report writer and compares the exact bytes that come
 * out, one JSON object to a line. Tests on the fixture send several events through one writer into
 * a shared in-memory output, while the table tests build a new writer and output for each row, so
 * that a row's line stands alone. The last two tests swap in a recording output, which shows how
 * the text was divided into writes and what happens when a write fails. Writer calls return an
 * error code that tests false on success, hence the many ASSERT_FALSE lines around calls that are
 * expected to work.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runner/output.hpp"
#include "runner/report_writer.hpp"
#include "tests/support/report.hpp"

namespace {

using namespace std::string_view_literals;
using test_support::finished;
using test_support::named;
using test_support::outcome;
using runner::Duration;
using Kind = runner::CaseOutcome::Kind;

// GoogleTest constructs a new fixture for each test, so the output and the tally start fresh every
// time.
class JsonWriterTest : public ::testing::Test {
 protected:
  // The writer reports into out_, so a test reads the result from there. Tests keep the writer in
  // a local variable, which is destroyed before the fixture and its output.
  std::unique_ptr<runner::ReportWriter> make(bool show_output = false) {
    runner::WriterOptions options;
    options.show_output = show_output;
    return runner::make_json_writer(out_, options);
  }
  runner::StringOutput out_;
  // Filled in by the test itself; the writer calls do not update it.
  runner::RunTally tally_;
};

TEST_F(JsonWriterTest, WritesTheDocumentedExampleLines) {
  auto writer = make();
  // Without a seed the start line has no shuffle_seed member at all.
  ASSERT_FALSE(writer->write_run_start(13, std::nullopt));
  ASSERT_FALSE(writer->write_result(finished(named("sentinel_equal_no_emit"), outcome(Kind::passed))));
  // Durations count nanoseconds, so 1'250'000'000 is written as 1.25. A case over its time limit
  // has the event "failed" and is told apart from other failures by its reason member.
  ASSERT_FALSE(writer->write_result(
      finished(named("no_perch_skips_emission"), outcome(Kind::time_limit_exceeded), Duration(1'250'000'000))));
  EXPECT_EQ(out_.text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 13 }\n"
            "{ \"type\": \"test\", \"name\": \"sentinel_equal_no_emit\", \"event\": \"ok\" }\n"
            "{ \"type\": \"test\", \"name\": \"no_perch_skips_emission\", \"event\": \"failed\", "
            "\"exec_time\": 1.25, \"reason\": \"time limit exceeded\" }\n");
}

TEST_F(JsonWriterTest, RunLinesCarrySeedTimeoutAndTally) {
  auto writer = make();
  // The largest 64-bit unsigned value. It must come out digit for digit, which a detour through a
  // double would not manage.
  ASSERT_FALSE(writer->write_run_start(2, 18446744073709551615u));
  ASSERT_FALSE(writer->write_case_start(named("alpha")));
  // The limit of 60 seconds is required by the call but does not appear in the expected line.
  ASSERT_FALSE(writer->write_timeout(named("alpha"), std::chrono::seconds(60)));
  // The expected finish lines carry no member for the total, so this value leaves no trace in the
  // text.
  tally_.total = 2;
  tally_.passed = 1;
  tally_.failed = 1;
  tally_.ignored = 0;
  tally_.filtered_out = 11;
  tally_.duration = Duration(4'210'000'000);
  ASSERT_FALSE(writer->write_run_finish(tally_));
  // With no failures left the same tally must finish as "ok" instead of "failed". The fields not
  // touched here, such as passed and filtered_out, keep their earlier values.
  tally_.failed = 0;
  tally_.ignored = 3;
  // Zero is written as a plain 0, without a decimal point.
  tally_.duration = Duration(0);
  ASSERT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(out_.text(),
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2, "
            "\"shuffle_seed\": 18446744073709551615 }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"alpha\" }\n"
            "{ \"type\": \"test\", \"event\": \"timeout\", \"name\": \"alpha\" }\n"
            "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 1, \"ignored\": 0, "
            "\"measured\": 0, \"filtered_out\": 11, \"exec_time\": 4.21 }\n"
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 3, "
            "\"measured\": 0, \"filtered_out\": 11, \"exec_time\": 0 }\n");
}

// Which optional members a result line carries, and in which order.
struct ResultRow {
  // Labels the row in a failure message; the record that is written is called "c" in every row.
  std::string_view name;
  Kind kind;
  std::string_view message = "";
  // Set on the case record, unlike message, which belongs to the outcome.
  std::optional<std::string_view> ignore_message = std::nullopt;
  // Absent and zero differ here: without a value exec_time is left out, while Duration(0) gives
  // "exec_time": 0.
  std::optional<Duration> duration = std::nullopt;
  std::string_view output = "";
  bool show_output = false;
  // Begins with the value of "event" and includes the closing brace, but not the line feed, which
  // the test adds.
  std::string_view members;  // everything after the "event" member
};

// Together the rows fix the order exec_time, stdout, then message or reason. Failed cases show
// their output without being asked, passed ones only with show_output, and empty output adds no
// member. The expected texts are raw strings, so \n in them is a backslash and an n, as JSON
// escapes it. Times keep nanosecond precision without trailing zeros or an exponent: 1'000'000'001
// becomes 1.000000001 and 1 becomes 0.000000001.
constexpr std::array RESULT_ROWS{
    ResultRow{.name = "passed hides its output", .kind = Kind::passed, .output = "hello\n", .members = R"("ok" })"},
    ResultRow{.name = "passed shows output on request",
              .kind = Kind::passed,
              .output = "hello\n",
              .show_output = true,
              .members = R"("ok", "stdout": "hello\n" })"},
    ResultRow{.name = "passed with empty output shown",
              .kind = Kind::passed,
              .show_output = true,
              .members = R"("ok" })"},
    ResultRow{.name = "failed without output", .kind = Kind::failed, .members = R"("failed" })"},
    ResultRow{.name = "failed report escaped",
              .kind = Kind::failed,
              .output = "\nthread 'c' panicked at \"x\"\n",
              .members = R"("failed", "stdout": "\nthread 'c' panicked at \"x\"\n" })"},
    ResultRow{.name = "message after time and output",
              .kind = Kind::failed_with_message,
              .message = "test did not panic as expected at tests\\version_changelog.cpp:225:4",
              .duration = Duration(0),
              .output = "out",
              .members = R"("failed", "exec_time": 0, "stdout": "out", "message": "test did not panic as expected at tests\\version_changelog.cpp:225:4" })"},
    ResultRow{.name = "time limit keeps its output",
              .kind = Kind::time_limit_exceeded,
              .duration = Duration(1'000'000'001),
              .output = "slow\n",
              .members = R"("failed", "exec_time": 1.000000001, "stdout": "slow\n", "reason": "time limit exceeded" })"},
    ResultRow{.name = "ignored with message",
              .kind = Kind::ignored,
              .ignore_message = "needs \"network\"",
              .members = R"("ignored", "message": "needs \"network\"" })"},
    ResultRow{.name = "ignored without message", .kind = Kind::ignored, .members = R"("ignored" })"},
    ResultRow{.name = "half a second",
              .kind = Kind::passed,
              .duration = Duration(500'000'000),
              .members = R"("ok", "exec_time": 0.5 })"},
    ResultRow{.name = "whole seconds without point",
              .kind = Kind::passed,
              .duration = Duration(3'000'000'000),
              .members = R"("ok", "exec_time": 3 })"},
    ResultRow{.name = "one nanosecond without exponent",
              .kind = Kind::passed,
              .duration = Duration(1),
              .members = R"("ok", "exec_time": 0.000000001 })"},
};

TEST_F(JsonWriterTest, ResultLineMembers) {
  for (const ResultRow& row : RESULT_ROWS) {
    SCOPED_TRACE(row.name);
    // Hides nothing from the fixture's out_; a local output keeps the lines of earlier rows out of
    // the comparison.
    runner::StringOutput out;
    runner::WriterOptions options;
    options.show_output = row.show_output;
    auto writer = runner::make_json_writer(out, options);
    suite::CaseRecord record = named("c");
    // The ignore flag of the record is left alone; the event comes from the kind of the outcome.
    record.ignore_message = row.ignore_message;
    ASSERT_FALSE(writer->write_result(
        finished(record, outcome(row.kind, row.message), row.duration, io::Spool(std::string(row.output)))));
    // Compares the whole line, so an extra, missing or reordered member fails as well as a wrong
    // value.
    EXPECT_EQ(out.text(), std::string(R"({ "type": "test", "name": "c", "event": )") + std::string(row.members) + "\n");
  }
}

struct EscapeRow {
  std::string_view name;
  std::string_view bytes;
  std::string_view escaped;
};

// The row of control characters needs the sv suffix: a view built from a plain literal would end
// at the leading zero byte and be empty. "a\xff" "b" is split because b is a hexadecimal digit and
// would otherwise be read as part of the escape. Each invalid sequence, including the cut-off \xc3
// at the end, becomes U+FFFD, the bytes ef bf bd.
constexpr std::array ESCAPE_ROWS{
    EscapeRow{.name = "short escapes", .bytes = "\b\t\n\f\r", .escaped = R"(\b\t\n\f\r)"},
    EscapeRow{.name = "other controls in lower-case hex",
              .bytes = "\x00\x01\x1b\x1f"sv,
              .escaped = R"(\u0000\u0001\u001b\u001f)"},
    EscapeRow{.name = "delete", .bytes = "\x7f", .escaped = R"(\u007f)"},
    EscapeRow{.name = "quote and backslash", .bytes = "\"\\", .escaped = R"(\"\\)"},
    EscapeRow{.name = "printable ascii copied", .bytes = "/ ~<>&'", .escaped = "/ ~<>&'"},
    EscapeRow{.name = "non-ascii copied",
              .bytes = "\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80",
              .escaped = "\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80"},
    EscapeRow{.name = "invalid sequences replaced",
              .bytes = "a\xff" "b\xc3",
              .escaped = "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
};

TEST_F(JsonWriterTest, CapturedOutputEscaping) {
  for (const EscapeRow& row : ESCAPE_ROWS) {
    SCOPED_TRACE(row.name);
    runner::StringOutput out;
    auto writer = runner::make_json_writer(out, {});
    // A failed outcome is used because its output is written even with default options.
    ASSERT_FALSE(writer->write_result(
        finished(named("c"), outcome(Kind::failed), std::nullopt, io::Spool(std::string(row.bytes)))));
    EXPECT_EQ(out.text(), std::string(R"({ "type": "test", "name": "c", "event": "failed", "stdout": ")") +
                              std::string(row.escaped) + "\" }\n");
  }
}

TEST_F(JsonWriterTest, DiscoveryLines) {
  auto writer = make();
  // The expected columns 4 and 40 are not set here; they lie 36 apart, the length of the name.
  // Having no ignore message, this record is written with an empty string, not without the member.
  const suite::CaseRecord first = test_support::fake_record(
      {.name = "first_install_silent_writes_sentinel", .source_path = "tests\\version_changelog.cpp", .line = 225});
  // No source position is given, so the path is expected to be empty and all four numbers 0.
  const suite::CaseRecord skipped =
      test_support::fake_record({.name = "slow_one", .ignore = true, .ignore_message = "takes \"ages\""});
  ASSERT_FALSE(writer->write_discovery_start());
  ASSERT_FALSE(writer->write_discovered(first, "test"));
  ASSERT_FALSE(writer->write_discovered(skipped, "test"));
  // Two tests, no benchmarks and one ignored; the total of 2 in the finish line is not among the
  // values passed.
  ASSERT_FALSE(writer->write_discovery_finish(runner::ListTally{2, 0, 1}));
  EXPECT_EQ(out_.text(),
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"first_install_silent_writes_sentinel\", "
            "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"tests\\\\version_changelog.cpp\", "
            "\"start_line\": 225, \"start_col\": 4, \"end_line\": 225, \"end_col\": 40 }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"slow_one\", \"ignore\": true, "
            "\"ignore_message\": \"takes \\\"ages\\\"\", \"source_path\": \"\", \"start_line\": 0, "
            "\"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 2, \"benchmarks\": 0, \"total\": 2, "
            "\"ignored\": 1 }\n");
}

// A reader of the stream must never see two lines merged or one line split across writes.
TEST(JsonWriterWrites, EveryOperationIsOneWriteOfOneLine) {
  test_support::RecordingOutput out;
  auto writer = runner::make_json_writer(out, {});
  runner::RunTally tally;
  ASSERT_FALSE(writer->write_discovery_start());
  ASSERT_FALSE(writer->write_discovered(named("a"), "test"));
  ASSERT_FALSE(writer->write_discovery_finish({}));
  ASSERT_FALSE(writer->write_run_start(1, 7));
  ASSERT_FALSE(writer->write_case_start(named("a")));
  ASSERT_FALSE(writer->write_timeout(named("a"), std::chrono::seconds(60)));
  // The message and the output both contain line feeds, which would break the one-line rule if
  // they were copied without escaping.
  ASSERT_FALSE(writer->write_result(finished(named("a"), outcome(Kind::failed_with_message, "x\ny"), Duration(1),
                                             io::Spool("line one\nline two\n"))));
  ASSERT_FALSE(writer->write_run_finish(tally));
  ASSERT_EQ(out.writes.size(), 8u);
  for (const std::string& line : out.writes) {
    SCOPED_TRACE(line);
    // The first line feed must also be the last character, so there is exactly one and it ends the
    // line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_TRUE(line.starts_with("{ "));
    EXPECT_EQ(line.substr(line.size() - 3), " }\n");
  }
}

TEST(JsonWriterWrites, EveryOperationReturnsTheOutputError) {
  // With 0 this output takes no write at all, so every operation below meets the error.
  test_support::RecordingOutput out(0);
  auto writer = runner::make_json_writer(out, {});
  runner::RunTally tally;
  const auto full = std::make_error_code(std::errc::no_space_on_device);
  // An earlier failure does not silence the writer: each later call is expected to return the
  // error again.
  EXPECT_EQ(writer->write_discovery_start(), full);
  EXPECT_EQ(writer->write_discovered(named("a"), "test"), full);
  EXPECT_EQ(writer->write_discovery_finish({}), full);
  EXPECT_EQ(writer->write_run_start(1, std::nullopt), full);
  EXPECT_EQ(writer->write_case_start(named("a")), full);
  EXPECT_EQ(writer->write_timeout(named("a"), std::chrono::seconds(60)), full);
  EXPECT_EQ(writer->write_result(finished(named("a"), outcome(Kind::passed))), full);
  EXPECT_EQ(writer->write_run_finish(tally), full);
  EXPECT_TRUE(out.writes.empty());
}

}  // namespace
