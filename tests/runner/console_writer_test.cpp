/*
 * Drives the pretty and terse report writers with hand-made records and compares the complete text
 * they leave in an in-memory output. A test makes the calls a run would make, in that order: run
 * start, then case start and result for the cases, then run finish with a tally. The writer does
 * not fill that tally; the test sets its counters and lists itself, so they must agree with the
 * text expected. The write calls return an error that tests false on success, which is why they
 * sit inside EXPECT_FALSE. Table tests use a fresh output and writer for each row, so text from
 * one row cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runner/output.hpp"
#include "runner/report_writer.hpp"
#include "tests/support/report.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using Kind = CaseOutcome::Kind;

using test_support::finished;
using test_support::named;

// GoogleTest builds a new fixture object for each test, so both the output and the tally start out
// empty. The writers write straight into `out_`, as `text()` shows their output between calls, so
// a writer must not be used after the fixture is gone.
class ConsoleWriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<ReportWriter> pretty(WriterOptions options = {}) { return make_pretty_writer(out_, options); }
  std::unique_ptr<ReportWriter> terse(WriterOptions options = {}) { return make_terse_writer(out_, options); }
  const std::string& text() const { return out_.text(); }

  StringOutput out_;
  // Tests set just the counters they care about and rely on the rest being zero: the summary line
  // prints `0 ignored` or `0 measured` for fields no test line has touched.
  RunTally tally_;
};

// In serial mode the line is written in two halves, the name at case start and the word at the
// result. The failure's report is held back: it appears once, under its own heading, when the run
// finishes.
TEST_F(ConsoleWriterTest, PrettySerialRunWithAFailure) {
  auto writer = pretty();
  const suite::CaseRecord a = named("a");
  const suite::CaseRecord b = named("b");
  EXPECT_FALSE(writer->write_run_start(2, std::nullopt));
  EXPECT_FALSE(writer->write_case_start(a));
  EXPECT_EQ(text(), "\nrunning 2 tests\ntest a ... ") << "the line stands while the case runs";
  EXPECT_FALSE(writer->write_result(finished(a, {Kind::passed, ""})));
  EXPECT_FALSE(writer->write_case_start(b));
  // The report begins with a newline of its own, which makes the blank line between the `---- b
  // stdout ----` heading and the thread line.
  const std::string report = "\nthread 'b' (7) panicked at x.cpp:1:2:\nboom\n";
  EXPECT_FALSE(writer->write_result(finished(b, {Kind::failed, ""}, std::nullopt, io::Spool(report))));
  tally_.total = 2;
  tally_.passed = 1;
  tally_.failed = 1;
  tally_.filtered_out = 3;
  // Shown with two decimals: 1234 ms becomes `1.23s`.
  tally_.duration = 1234ms;
  tally_.not_failures.push_back(finished(a, {Kind::passed, ""}));
  // The report printed at the end comes from this list. The spool passed to write_result above
  // leaves no trace in the text, since the result line there is just `FAILED`.
  tally_.failures.push_back(finished(b, {Kind::failed, ""}, std::nullopt, io::Spool(report)));
  EXPECT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(text(),
            "\nrunning 2 tests\n"
            "test a ... ok\n"
            "test b ... FAILED\n"
            "\nfailures:\n"
            "\n---- b stdout ----\n"
            "\nthread 'b' (7) panicked at x.cpp:1:2:\nboom\n"
            "\n"
            "\nfailures:\n"
            "    b\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 3 filtered out; finished in 1.23s\n\n");
}

// With several cases running at once a half-written line could be broken up by another case, so
// case start writes nothing here and the name comes with the result. The timeout notice therefore
// gets a whole line to itself ahead of `test a ... ok`.
TEST_F(ConsoleWriterTest, PrettyParallelWritesWholeLinesWithResults) {
  WriterOptions options;
  options.parallel = true;
  auto writer = pretty(options);
  const suite::CaseRecord a = named("a");
  // The second argument is the shuffle seed. When it is set the header names it, and with nullopt,
  // as in the serial test, the header has no such part.
  EXPECT_FALSE(writer->write_run_start(1, 42));
  EXPECT_FALSE(writer->write_case_start(a));
  EXPECT_FALSE(writer->write_timeout(a, std::chrono::seconds(60)));
  EXPECT_FALSE(writer->write_result(finished(a, {Kind::passed, ""})));
  tally_.passed = 1;
  EXPECT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(text(),
            "\nrunning 1 test (shuffle seed: 42)\n"
            "test a has been running for over 60 seconds\n"
            "test a ... ok\n"
            "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");
}

TEST_F(ConsoleWriterTest, TimeoutLineSaysTheThresholdItWasGiven) {
  struct Row {
    std::chrono::milliseconds after;
    const char* line;
  };
  // The unit follows the value: whole seconds are given in seconds, with the singular for exactly
  // one, while 250 ms, being less than a second, is given in milliseconds.
  const Row rows[] = {
      {std::chrono::seconds(60), "test a has been running for over 60 seconds\n"},
      {std::chrono::seconds(1), "test a has been running for over 1 second\n"},
      {std::chrono::milliseconds(250), "test a has been running for over 250 milliseconds\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Empties the shared output before the row's writer is made; otherwise the second row would
    // compare its one line with two lines of text.
    out_ = StringOutput();
    auto writer = pretty({});
    EXPECT_FALSE(writer->write_timeout(named("a"), row.after));
    EXPECT_EQ(text(), row.line);
  }
}

TEST_F(ConsoleWriterTest, PrettyResultLines) {
  // Designated initialisers must follow the order of declaration, so a new field has to go where
  // the rows can name it in sequence. The defaults let a row mention just what it changes; `kind`
  // and `expected` have none and are given in every row.
  struct Row {
    const char* label;
    bool ignore = false;
    const char* ignore_message = nullptr;
    suite::ShouldFail::Kind should_fail = suite::ShouldFail::Kind::no;
    bool compile_fail = false;
    bool no_run = false;
    Kind kind;
    bool color = false;
    const char* expected;
  };
  using SF = suite::ShouldFail::Kind;
  // The rows fix which mode wins when several flags are set. An ignored case shows no mode at all;
  // `should panic` goes before `compile fail`, and `compile fail` before `compile`. So a record
  // with both compile_fail and no_run reads `compile fail`. In the coloured rows the escape codes
  // wrap the result words, including an ignore message or the time limit remark, but not the `test
  // a ... ` in front.
  constexpr Row rows[] = {
      {.label = "passed", .kind = Kind::passed, .expected = "test a ... ok\n"},
      {.label = "failed", .kind = Kind::failed, .expected = "test a ... FAILED\n"},
      {.label = "failed with message", .kind = Kind::failed_with_message, .expected = "test a ... FAILED\n"},
      {.label = "ignored", .ignore = true, .kind = Kind::ignored, .expected = "test a ... ignored\n"},
      {.label = "ignored with message",
       .ignore = true,
       .ignore_message = "too slow",
       .kind = Kind::ignored,
       .expected = "test a ... ignored, too slow\n"},
      {.label = "time limit",
       .kind = Kind::time_limit_exceeded,
       .expected = "test a ... FAILED (time limit exceeded)\n"},
      {.label = "should-fail mode",
       .should_fail = SF::yes,
       .kind = Kind::passed,
       .expected = "test a - should panic ... ok\n"},
      {.label = "should-fail with message mode",
       .should_fail = SF::yes_with_message,
       .compile_fail = true,
       .kind = Kind::passed,
       .expected = "test a - should panic ... ok\n"},
      {.label = "no mode for an ignored case",
       .ignore = true,
       .should_fail = SF::yes,
       .kind = Kind::ignored,
       .expected = "test a ... ignored\n"},
      {.label = "compile fail mode",
       .compile_fail = true,
       .no_run = true,
       .kind = Kind::passed,
       .expected = "test a - compile fail ... ok\n"},
      {.label = "compile mode", .no_run = true, .kind = Kind::passed, .expected = "test a - compile ... ok\n"},
      {.label = "green ok", .kind = Kind::passed, .color = true, .expected = "test a ... \x1b[32mok\x1b[0m\n"},
      {.label = "red FAILED", .kind = Kind::failed, .color = true, .expected = "test a ... \x1b[31mFAILED\x1b[0m\n"},
      {.label = "yellow ignored words",
       .ignore = true,
       .ignore_message = "too slow",
       .kind = Kind::ignored,
       .color = true,
       .expected = "test a ... \x1b[33mignored, too slow\x1b[0m\n"},
      {.label = "red time limit",
       .kind = Kind::time_limit_exceeded,
       .color = true,
       .expected = "test a ... \x1b[31mFAILED (time limit exceeded)\x1b[0m\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    StringOutput out;
    WriterOptions options;
    options.color = row.color;
    auto writer = make_pretty_writer(out, options);
    suite::CaseRecord record = named("a");
    record.ignore = row.ignore;
    // A null pointer marks a row without a message, and the record then keeps its default. That is
    // how the plain `ignored` row differs from `ignored, too slow`.
    if (row.ignore_message != nullptr) record.ignore_message = row.ignore_message;
    record.should_fail.kind = row.should_fail;
    record.compile_fail = row.compile_fail;
    record.no_run = row.no_run;
    EXPECT_FALSE(writer->write_case_start(record));
    // Every row passes the text "msg", yet no expected line contains it. The result line must
    // leave a failure's message out, even for failed_with_message; it belongs to the failures
    // section at the end.
    EXPECT_FALSE(writer->write_result(finished(record, {row.kind, "msg"})));
    EXPECT_EQ(out.text(), row.expected);
  }
}

TEST_F(ConsoleWriterTest, PrettyTimePartByThreshold) {
  struct Row {
    const char* label;
    bool with_time_options;
    bool color;
    std::optional<Duration> duration;
    const char* expected;
  };
  // The limits are inclusive: exactly 500 ms is already yellow and exactly 1000 ms already red,
  // while a shorter time stays uncoloured even with colour on. The time has three decimals, so
  // 123456789 ns reads `0.123s`. In the coloured forms the space before `<` lies inside the escape
  // codes.
  const Row rows[] = {
      {.label = "below warn", .with_time_options = true, .color = true, .duration = Duration(123456789),
       .expected = "test a ... \x1b[32mok\x1b[0m <0.123s>\n"},
      {.label = "at warn", .with_time_options = true, .color = true, .duration = Duration(500ms),
       .expected = "test a ... \x1b[32mok\x1b[0m\x1b[33m <0.500s>\x1b[0m\n"},
      {.label = "at critical", .with_time_options = true, .color = true, .duration = Duration(1000ms),
       .expected = "test a ... \x1b[32mok\x1b[0m\x1b[31m <1.000s>\x1b[0m\n"},
      {.label = "colour off", .with_time_options = true, .color = false, .duration = Duration(1500ms),
       .expected = "test a ... ok <1.500s>\n"},
      {.label = "not measured", .with_time_options = true, .color = false, .duration = std::nullopt,
       .expected = "test a ... ok\n"},
      {.label = "no time options", .with_time_options = false, .color = false, .duration = Duration(1500ms),
       .expected = "test a ... ok\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    StringOutput out;
    WriterOptions options;
    options.color = row.color;
    // Having time options at all is what turns the time part on. Without them the 1500 ms row
    // prints no time, and with them a case that has no measured duration prints none either.
    if (row.with_time_options) options.time_options = TimeOptions{};
    auto writer = make_pretty_writer(out, options);
    const suite::CaseRecord record = named("a");  // an integration case: 500 ms and 1000 ms
    EXPECT_FALSE(writer->write_case_start(record));
    EXPECT_FALSE(writer->write_result(finished(record, {Kind::passed, ""}, row.duration)));
    EXPECT_EQ(out.text(), row.expected);
  }
}

TEST_F(ConsoleWriterTest, ShowOutputListsSuccessesWithTheirOutput) {
  WriterOptions options;
  options.show_output = true;
  auto writer = pretty(options);
  tally_.passed = 2;
  // Stored before `alpha` although it sorts after it, so the expected list of names proves that
  // the writer sorts. The byte 0xFF can never occur in UTF-8 and comes out as the replacement
  // character, bytes EF BF BD.
  tally_.not_failures.push_back(
      finished(named("zeta"), {Kind::passed, ""}, std::nullopt, io::Spool("zeta said \xff hi\n")));
  // This case printed nothing, so it gets no `---- alpha stdout ----` section but is still named
  // in the list.
  tally_.not_failures.push_back(finished(named("alpha"), {Kind::passed, ""}));
  EXPECT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(text(),
            "\nsuccesses:\n"
            "\n---- zeta stdout ----\nzeta said \xEF\xBF\xBD hi\n\n"
            "\nsuccesses:\n"
            "    alpha\n"
            "    zeta\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");
}

// The title is written once above the captured outputs and once above the names. With no output to
// show, the first block is empty and the two titles follow one another directly.
TEST_F(ConsoleWriterTest, ShowOutputWithSilentSuccessesRepeatsTheTitle) {
  WriterOptions options;
  options.show_output = true;
  auto writer = terse(options);
  tally_.passed = 1;
  tally_.not_failures.push_back(finished(named("quiet"), {Kind::passed, ""}));
  EXPECT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(text(),
            "\nsuccesses:\n"
            "\nsuccesses:\n"
            "    quiet\n"
            "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n");
}

TEST_F(ConsoleWriterTest, TimeLimitFailuresAreNamedOnlyByPretty) {
  // Counts both kinds of failure, one in `failures` and one in `time_failures`, so the summary
  // says 2 failed although each list holds a single case.
  tally_.failed = 2;
  tally_.failures.push_back(finished(named("b"), {Kind::failed, ""}));
  tally_.time_failures.push_back(finished(named("c"), {Kind::time_limit_exceeded, ""}));
  const std::string summary =
      "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n";
  {
    // With colour on, only the word FAILED in the summary is coloured; the titles and names stay
    // plain. This is why the block spells out its summary and cannot use the shared `summary`
    // text.
    WriterOptions options;
    options.color = true;
    StringOutput out;
    EXPECT_FALSE(make_pretty_writer(out, options)->write_run_finish(tally_));
    EXPECT_EQ(out.text(),
              "\nfailures:\n\nfailures:\n    b\n"
              "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    c\n"
              "\ntest result: \x1b[31mFAILED\x1b[0m. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.00s\n\n");
  }
  // Leaves the time limit failure alone in the tally. The counter stays at 2, so both blocks below
  // can still end with the same summary; pretty now drops the ordinary failures section
  // completely.
  tally_.failures.clear();
  {
    StringOutput out;
    EXPECT_FALSE(make_pretty_writer(out, {})->write_run_finish(tally_));
    EXPECT_EQ(out.text(), "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    c\n" + summary);
  }
  {
    // Terse prints its failures titles even though that list is now empty, and the case `c` is
    // named nowhere.
    StringOutput out;
    EXPECT_FALSE(make_terse_writer(out, {})->write_run_finish(tally_));
    EXPECT_EQ(out.text(), "\nfailures:\n\nfailures:\n" + summary) << "terse names the failures list only";
  }
}

// A case failed with a message shows the note after its output, which is decoded on its
// own; one that printed nothing gets a section for the note alone.
TEST_F(ConsoleWriterTest, FailuresWithAMessageEndWithTheirNote) {
  tally_.failed = 2;
  tally_.failures.push_back(finished(named("quiet"), {Kind::failed_with_message, "test did not panic as expected"}));
  // The output stops after two bytes of a three-byte UTF-8 sequence. They become one replacement
  // character, and the note follows on the same line because the output had no final newline.
  tally_.failures.push_back(finished(named("loud"), {Kind::failed_with_message, "panic did not contain \"x\""},
                                     std::nullopt, io::Spool("printed \xe2\x82")));
  // The sections keep the order of the tally, quiet before loud, while the list of names below
  // them is sorted, loud before quiet.
  const std::string block =
      "\nfailures:\n"
      "\n---- quiet stdout ----\nnote: test did not panic as expected\n"
      "---- loud stdout ----\nprinted \xef\xbf\xbdnote: panic did not contain \"x\"\n"
      "\nfailures:\n    loud\n    quiet\n"
      "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n";
  for (const bool is_terse : {false, true}) {
    SCOPED_TRACE(is_terse ? "terse" : "pretty");
    StringOutput out;
    auto writer = is_terse ? make_terse_writer(out, {}) : make_pretty_writer(out, {});
    EXPECT_FALSE(writer->write_run_finish(tally_));
    EXPECT_EQ(out.text(), block);
  }
}

// A full line holds 87 marks and then the progress count. Of 100 results, 87 fill the first line,
// which ends in ` 87/100`, and the other 13 stand on an open line without a count. Case start adds
// nothing in terse mode.
TEST_F(ConsoleWriterTest, TerseBreaksTheLineAfter87Results) {
  auto writer = terse();
  const suite::CaseRecord a = named("a");
  EXPECT_FALSE(writer->write_run_start(100, std::nullopt));
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(writer->write_case_start(a));
    EXPECT_FALSE(writer->write_result(finished(a, {Kind::passed, ""})));
  }
  EXPECT_EQ(text(), "\nrunning 100 tests\n" + std::string(87, '.') + " 87/100\n" + std::string(13, '.'));
}

TEST_F(ConsoleWriterTest, TerseFailureLines) {
  WriterOptions options;
  options.color = true;
  auto writer = terse(options);
  const suite::CaseRecord ok = named("ok_case");
  const suite::CaseRecord skipped = named("skipped");
  const suite::CaseRecord broken = named("broken");
  // Six results are written, not 13. The total serves only as the right-hand number in the
  // progress count.
  EXPECT_FALSE(writer->write_run_start(13, std::nullopt));
  EXPECT_FALSE(writer->write_result(finished(broken, {Kind::failed, ""})));
  EXPECT_FALSE(writer->write_result(finished(ok, {Kind::passed, ""})));
  EXPECT_FALSE(writer->write_result(finished(skipped, {Kind::ignored, ""})));
  EXPECT_FALSE(writer->write_result(finished(ok, {Kind::passed, ""})));
  // A failure needs its own line, so the open line of marks is closed first with the number of
  // results before this one: broken, ok, skipped and ok make `4/13`. The earlier failure is
  // included in that count. A time limit failure reads plain FAILED here, without the remark
  // pretty adds.
  EXPECT_FALSE(writer->write_result(finished(broken, {Kind::time_limit_exceeded, ""})));
  EXPECT_FALSE(writer->write_result(finished(ok, {Kind::passed, ""})));
  EXPECT_EQ(text(),
            "\nrunning 13 tests\n"
            "broken --- \x1b[31mFAILED\x1b[0m\n"  // first on its line: no progress line before it
            "\x1b[32m.\x1b[0m\x1b[33mi\x1b[0m\x1b[32m.\x1b[0m 4/13\n"
            "broken --- \x1b[31mFAILED\x1b[0m\n"
            "\x1b[32m.\x1b[0m");
}

TEST_F(ConsoleWriterTest, TerseNamesTheIgnoreMessageOfASingleIgnoredCase) {
  auto writer = terse();
  suite::CaseRecord lone = named("lone");
  lone.ignore = true;
  lone.ignore_message = "needs a network";
  EXPECT_FALSE(writer->write_run_start(1, std::nullopt));
  EXPECT_FALSE(writer->write_result(finished(lone, {Kind::ignored, ""})));
  tally_.total = 1;
  tally_.ignored = 1;
  // The name and the message after the summary line belong to this record. While the case was
  // reported, terse wrote just `i`, so this is the one place where the reason can be seen.
  tally_.ignores.push_back(finished(lone, {Kind::ignored, ""}));
  EXPECT_FALSE(writer->write_run_finish(tally_));
  EXPECT_EQ(text(),
            "\nrunning 1 test\n"
            "i\n"
            "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n"
            "test: lone, ignore_message: needs a network\n\n");
}

TEST_F(ConsoleWriterTest, Listings) {
  struct Row {
    const char* label;
    bool terse;
    std::vector<std::string_view> names;
    const char* expected;
  };
  // Pretty ends with totals, set off by a blank line only if a case was listed, and uses the
  // singular for one test. Terse lists the names and nothing more.
  const Row rows[] = {
      {.label = "pretty",
       .terse = false,
       .names = {"a", "b"},
       .expected = "a: test\nb: test\n\n2 tests, 0 benchmarks\n"},
      {.label = "pretty singular", .terse = false, .names = {"a"}, .expected = "a: test\n\n1 test, 0 benchmarks\n"},
      {.label = "pretty empty", .terse = false, .names = {}, .expected = "0 tests, 0 benchmarks\n"},
      {.label = "terse", .terse = true, .names = {"a", "b"}, .expected = "a: test\nb: test\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    StringOutput out;
    WriterOptions options;
    options.color = true;  // listings are never coloured, whatever they are given
    auto writer = row.terse ? make_terse_writer(out, options) : make_pretty_writer(out, options);
    EXPECT_FALSE(writer->write_discovery_start());
    ListTally tally;
    for (std::string_view name : row.names) {
      EXPECT_FALSE(writer->write_discovered(named(name), "test"));
      // The writer does not count what it lists; the totals come from this tally, so it has to be
      // advanced along with the names.
      ++tally.tests;
    }
    EXPECT_FALSE(writer->write_discovery_finish(tally));
    EXPECT_EQ(out.text(), row.expected);
  }
}

TEST_F(ConsoleWriterTest, OutputErrorsAreReturned) {
  // The argument 1 lets the header through and makes the next write fail, as the two expectations
  // below show. The error has to come back from the very call that hit it, and the refused text
  // must not appear in the output.
  test_support::RecordingOutput out(1);
  auto writer = make_pretty_writer(out, {});
  EXPECT_FALSE(writer->write_run_start(1, std::nullopt));
  EXPECT_EQ(writer->write_case_start(named("a")), std::errc::no_space_on_device);
  EXPECT_EQ(out.text(), "\nrunning 1 test\n");
}

}  // namespace
}  // namespace runner
