/*
 * Checks the JUnit report writer by comparing whole XML documents. A run goes through
 * write_run_start, write_result for the cases that arrived and write_run_finish; the declaration
 * goes out at the start and the rest in one write at the finish, since the opening suite tag
 * already carries the final counts. Those counts come from the tally the test passes in, not from
 * the results. Expected documents are put together from the declaration, suite_tag, the case
 * elements under test and the common end, so most tests spell out just the middle.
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

using test_support::finished;
using test_support::named;
using test_support::outcome;
using runner::Duration;
using Kind = runner::CaseOutcome::Kind;

// Nothing separates this from the suite tag that follows, not even a line feed.
constexpr std::string_view DECLARATION = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Holds the one line feed of the document; those inside names, messages and output are expected as
// character references.
constexpr std::string_view END = "<system-out/><system-err/></testsuite></testsuites>\n";

// The order of the arguments follows the attributes: failures, tests, skipped. The count of errors
// is fixed at 0, since failures of every kind go into failures. The space before the closing
// bracket is part of the expected text.
std::string suite_tag(int failures, int tests, int skipped) {
  return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"" +
         std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
         std::to_string(skipped) + "\" >";
}

class JunitWriterTest : public ::testing::Test {
 protected:
  // The writer reports into out_, where the test then reads the document.
  std::unique_ptr<runner::ReportWriter> make(bool show_output = false) {
    runner::WriterOptions options;
    options.show_output = show_output;
    return runner::make_junit_writer(out_, options);
  }
  runner::StringOutput out_;
  // The table tests pass it on untouched, so their suite tags show zeros although a result was
  // written.
  runner::RunTally tally_;
};

// A fail-fast run: six selected, five results arrived, one of each kind.
TEST_F(JunitWriterTest, DocumentListsArrivedCasesOfEveryKind) {
  auto writer = make();
  ASSERT_FALSE(writer->write_run_start(6, std::nullopt));
  // Passed without show_output, so "quiet" must not appear in the document.
  ASSERT_FALSE(
      writer->write_result(finished(named("alpha"), outcome(Kind::passed), std::nullopt, io::Spool("quiet\n"))));
  // The output begins and ends with a line feed. Each one closes the CDATA section, stands outside
  // as a reference and opens a new section, which leaves an empty section at both ends. Quotes
  // need no escaping inside CDATA.
  ASSERT_FALSE(
      writer->write_result(finished(named("beta"), outcome(Kind::failed), std::nullopt, io::Spool("\nboom \"x\"\n"))));
  // The message becomes an attribute. Its line feed and carriage return have to be references,
  // because an XML parser turns literal ones in an attribute into spaces.
  ASSERT_FALSE(
      writer->write_result(finished(named("gamma"), outcome(Kind::failed_with_message, "a & b < c > d \"e\"\nf\rg"))));
  // For a case over its time limit the output is left out: the expected element has the time and
  // the failure but no system-out.
  ASSERT_FALSE(writer->write_result(
      finished(named("delta"), outcome(Kind::time_limit_exceeded), Duration(1'250'000'000), io::Spool("slow\n"))));
  // An ignored case gets no element of its own and is seen just in the skipped count.
  ASSERT_FALSE(writer->write_result(finished(named("epsilon"), outcome(Kind::ignored))));
  // 1 passed, 3 failed and 1 ignored make five, one short of the total, and the tests attribute
  // shows the total of 6. The three failures are beta, gamma and delta.
  tally_.total = 6;
  tally_.passed = 1;
  tally_.failed = 3;
  tally_.ignored = 1;
  ASSERT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(out_.text(),
            std::string(DECLARATION) + suite_tag(3, 6, 1) +
                R"(<testcase classname="integration" name="alpha" time="0"/>)"
                R"(<testcase classname="integration" name="beta" time="0"><failure type="assert"/>)"
                R"(<system-out><![CDATA[]]>&#xA;<![CDATA[boom "x"]]>&#xA;<![CDATA[]]></system-out></testcase>)"
                R"(<testcase classname="integration" name="gamma" time="0">)"
                R"(<failure message="a &amp; b &lt; c &gt; d &quot;e&quot;&#xA;f&#xD;g" type="assert"/></testcase>)"
                R"(<testcase classname="integration" name="delta" time="1.25"><failure type="timeout"/></testcase>)" +
                std::string(END));
}

// Found by fuzzing: a name was copied into its attribute as it was.
TEST_F(JunitWriterTest, NamesAreEscapedInTheirAttribute) {
  auto writer = make();
  ASSERT_FALSE(writer->write_run_start(1, std::nullopt));
  // Covers the quote, both angle brackets, the ampersand and a line feed in a single name.
  ASSERT_FALSE(writer->write_result(finished(named("a\"b<c>&d\ne"), outcome(Kind::passed))));
  tally_.total = 1;
  tally_.passed = 1;
  ASSERT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(out_.text(), std::string(DECLARATION) + suite_tag(0, 1, 0) +
                             R"(<testcase classname="integration" name="a&quot;b&lt;c&gt;&amp;d&#xA;e" time="0"/>)" +
                             std::string(END));
}

TEST_F(JunitWriterTest, ShowOutputAddsSystemOutToPassedCasesThatPrinted) {
  auto writer = make(true);
  ASSERT_FALSE(writer->write_run_start(2, std::nullopt));
  ASSERT_FALSE(writer->write_result(finished(named("alpha"), outcome(Kind::passed), std::nullopt, io::Spool("hi"))));
  // Printed nothing, so even with show_output its element stays self-closing, without an empty
  // system-out.
  ASSERT_FALSE(writer->write_result(finished(named("beta"), outcome(Kind::passed))));
  tally_.total = 2;
  tally_.passed = 2;
  ASSERT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(out_.text(), std::string(DECLARATION) + suite_tag(0, 2, 0) +
                             R"(<testcase classname="integration" name="alpha" time="0">)"
                             R"(<system-out><![CDATA[hi]]></system-out></testcase>)"
                             R"(<testcase classname="integration" name="beta" time="0"/>)" +
                             std::string(END));
}

TEST_F(JunitWriterTest, RunWithoutResultsIsAnEmptySuite) {
  auto writer = make();
  ASSERT_FALSE(writer->write_run_start(0, std::nullopt));
  // The tally is still all zeros, and the opening and closing tags meet with nothing in between.
  ASSERT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(out_.text(), std::string(DECLARATION) + suite_tag(0, 0, 0) + std::string(END));
}

struct CdataRow {
  std::string_view name;
  std::string_view output;
  std::string_view system_out;  // between <system-out> and </system-out>
};

constexpr std::array CDATA_ROWS{
    CdataRow{.name = "line feeds at both ends",
             .output = "\nA\nB\n",
             .system_out = "<![CDATA[]]>&#xA;<![CDATA[A]]>&#xA;<![CDATA[B]]>&#xA;<![CDATA[]]>"},
    CdataRow{.name = "section end and processing instruction split",
             .output = "x]]>y<?z",
             .system_out = "<![CDATA[x]]]]><![CDATA[>y<]]><![CDATA[?z]]>"},
    CdataRow{.name = "escape character in diagnostic form, carriage return as a reference",
             .output = "\x1b[31mred\r",
             .system_out = "<![CDATA[\\u{1b}[31mred]]>&#xD;<![CDATA[]]>"},
    CdataRow{.name = "invalid sequences replaced",
             .output = "a\xff" "b",
             .system_out = "<![CDATA[a\xef\xbf\xbd" "b]]>"},
};

TEST_F(JunitWriterTest, CapturedOutputInCdataForm) {
  for (const CdataRow& row : CDATA_ROWS) {
    SCOPED_TRACE(row.name);
    runner::StringOutput out;
    auto writer = runner::make_junit_writer(out, {});
    ASSERT_FALSE(writer->write_run_start(1, std::nullopt));
    // The outcome is a failure so that the output is included under default options.
    ASSERT_FALSE(writer->write_result(
        finished(named("c"), outcome(Kind::failed), std::nullopt, io::Spool(std::string(row.output)))));
    ASSERT_FALSE(writer->write_run_finish(tally_));
    // The zeros show that the tests count comes from the tally: write_run_start was told 1.
    EXPECT_EQ(out.text(), std::string(DECLARATION) + suite_tag(0, 0, 0) +
                              R"(<testcase classname="integration" name="c" time="0"><failure type="assert"/>)"
                              "<system-out>" +
                              std::string(row.system_out) + "</system-out></testcase>" + std::string(END));
  }
}

struct CaseTagRow {
  std::string_view name;
  suite::CaseKind kind;
  // Absent and zero give the same time="0", unlike the JSON lines, where an absent duration drops
  // the member.
  std::optional<Duration> duration;
  std::string_view tag;
};

// The class name follows the kind of the case, with doc_example written as "doctest". Times are
// seconds without trailing zeros, so 1'250'000'000 nanoseconds become 1.25 and a single one
// 0.000000001.
constexpr std::array CASE_TAG_ROWS{
    CaseTagRow{.name = "not measured",
               .kind = suite::CaseKind::integration,
               .duration = std::nullopt,
               .tag = R"(<testcase classname="integration" name="c" time="0"/>)"},
    CaseTagRow{.name = "measured zero",
               .kind = suite::CaseKind::integration,
               .duration = Duration(0),
               .tag = R"(<testcase classname="integration" name="c" time="0"/>)"},
    CaseTagRow{.name = "unit case",
               .kind = suite::CaseKind::unit,
               .duration = Duration(1'250'000'000),
               .tag = R"(<testcase classname="unit" name="c" time="1.25"/>)"},
    CaseTagRow{.name = "documentation example",
               .kind = suite::CaseKind::doc_example,
               .duration = Duration(3'000'000'000),
               .tag = R"(<testcase classname="doctest" name="c" time="3"/>)"},
    CaseTagRow{.name = "one nanosecond",
               .kind = suite::CaseKind::integration,
               .duration = Duration(1),
               .tag = R"(<testcase classname="integration" name="c" time="0.000000001"/>)"},
};

TEST_F(JunitWriterTest, ClassNameAndTime) {
  for (const CaseTagRow& row : CASE_TAG_ROWS) {
    SCOPED_TRACE(row.name);
    runner::StringOutput out;
    auto writer = runner::make_junit_writer(out, {});
    ASSERT_FALSE(writer->write_run_start(1, std::nullopt));
    ASSERT_FALSE(writer->write_result(finished(named("c", row.kind), outcome(Kind::passed), row.duration)));
    ASSERT_FALSE(writer->write_run_finish(tally_));
    EXPECT_EQ(out.text(), std::string(DECLARATION) + suite_tag(0, 0, 0) + std::string(row.tag) + std::string(END));
  }
}

TEST(JunitWriterWrites, OnlyRunStartAndRunFinishWrite) {
  test_support::RecordingOutput out;
  auto writer = runner::make_junit_writer(out, {});
  runner::RunTally tally;
  // The three discovery calls succeed without writing, so a listing in this format is empty.
  ASSERT_FALSE(writer->write_discovery_start());
  ASSERT_FALSE(writer->write_discovered(named("a"), "test"));
  ASSERT_FALSE(writer->write_discovery_finish({1, 0, 0}));
  EXPECT_TRUE(out.writes.empty());
  ASSERT_FALSE(writer->write_run_start(1, 5));
  ASSERT_FALSE(writer->write_case_start(named("a")));
  ASSERT_FALSE(writer->write_timeout(named("a"), std::chrono::seconds(60)));
  ASSERT_FALSE(writer->write_result(finished(named("a"), outcome(Kind::failed), std::nullopt, io::Spool("out\n"))));
  // Still one write after a start, a timeout and a result: the case is held back until the run
  // finishes.
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.writes[0], DECLARATION);
  ASSERT_FALSE(writer->write_run_finish(tally));
  ASSERT_EQ(out.writes.size(), 2u);
  // The line feed of the captured "out\n" must have become a reference, or it would be found
  // before the end.
  EXPECT_EQ(out.writes[1].find('\n'), out.writes[1].size() - 1);
}

TEST(JunitWriterWrites, OutputErrorIsReturnedAndTheDocumentLeftUnfinished) {
  const auto full = std::make_error_code(std::errc::no_space_on_device);
  runner::RunTally tally;
  {
    // No write is accepted, so the error already appears at the declaration.
    test_support::RecordingOutput out(0);
    auto writer = runner::make_junit_writer(out, {});
    EXPECT_EQ(writer->write_run_start(1, std::nullopt), full);
  }
  // One write is accepted, which the declaration uses up; the rest of the document then fails.
  test_support::RecordingOutput out(1);
  auto writer = runner::make_junit_writer(out, {});
  ASSERT_FALSE(writer->write_run_start(1, std::nullopt));
  // Succeeds on the full output because a result is not written yet; the error first shows at the
  // finish.
  ASSERT_FALSE(writer->write_result(finished(named("a"), outcome(Kind::passed))));
  EXPECT_EQ(writer->write_run_finish(tally), full);
  // Nothing of the failed write is kept, so a reader finds a declaration with no root element
  // after it.
  EXPECT_EQ(out.text(), DECLARATION);
}

}  // namespace
