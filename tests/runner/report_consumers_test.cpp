// The machine-readable reports as real consumers read them: the JUnit documents against the
// vendored schema with xmllint and through junitparser, the JSON lines through jq and
// Python's json module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/output.hpp"
#include "runner/report_writer.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/report.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using test_support::finished;
using test_support::named;
using test_support::outcome;
using runner::Duration;
using Kind = runner::CaseOutcome::Kind;

using test_support::ChildRun;
using test_support::found_in_path;
using test_support::read_file;
using test_support::run_child;
using test_support::write_file;

constexpr const char* PYTHON = "/usr/bin/python3";

// Imports the module in a child process and takes exit status 0 as proof that it is there. The
// existence check comes first, so no child is started for a missing interpreter. `module` is
// pasted into Python source and has to be a plain module name.
bool python_has(const char* module) {
  return fs::exists(PYTHON) && run_child({.program = PYTHON, .args = {"-c", std::string("import ") + module}}).code == 0;
}

class ReportConsumers : public ::testing::Test {
 protected:
  // An empty path means there is no directory. A fatal failure here keeps the test body from
  // running, where `dir_ / "report.xml"` would otherwise name a file in the working directory.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  test_support::TempDir temp_{"vcl-reports"};
  // Declared after `temp_`, because members are initialised in declaration order and this one
  // calls `temp_.path()`.
  const fs::path& dir_ = temp_.path();
};

// ---------------------------------------------------------------------------------------
// JUnit

// Prints what a JUnit consumer sees: counts per suite, one line per case, and the texts of
// system-out and failure messages into files of their own so they compare byte for byte.
constexpr const char* JUNIT_READER = R"(import sys
from junitparser import JUnitXml
xml = JUnitXml.fromfile(sys.argv[1])
out = sys.argv[2]
lines = []
for s in xml:
    lines.append(f"suite {s.name} tests={s.tests} failures={s.failures} errors={s.errors} skipped={s.skipped}")
    for i, c in enumerate(s):
        results = ",".join(f"{type(r).__name__}:{r.type}" for r in c.result)
        has_out = "yes" if c.system_out is not None else "no"
        lines.append(f"case {c.classname} {c.name} time={c.time} results=[{results}] out={has_out}")
        if c.system_out is not None:
            with open(f"{out}/out{i}.txt", "wb") as f:
                f.write(c.system_out.encode("utf-8"))
        for r in c.result:
            if r.message is not None:
                with open(f"{out}/msg{i}.txt", "wb") as f:
                    f.write(r.message.encode("utf-8"))
with open(f"{out}/summary.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
)";

struct Result {
  std::string name;
  Kind kind;
  std::string message;
  // Without a duration the reader is expected to see time=0.0; a set one comes back in seconds, so
  // Duration(1'250'000'000) reads as 1.25.
  std::optional<Duration> duration;
  std::string output;
};

struct JunitScenario {
  std::string name;
  bool show_output;
  // Announced to the writer and put in the tally independently of `results.size()`: the fail-fast
  // scenario announces 13 cases and reports three, and its suite line still has to read tests=13.
  std::size_t total;
  std::vector<Result> results;
  std::string summary;
  // The number in a file name is the position among the case elements of the document, not in
  // `results`. An ignored case gets no element, so "b", the third result of the fail-fast
  // scenario, is read back as out1.txt.
  std::vector<std::pair<std::string, std::string>> files;  // file the reader wrote -> its bytes
};

std::vector<JunitScenario> junit_scenarios() {
  return {
      {"all passing, output shown",
       true,
       3,
       {{"a", Kind::passed, "", Duration(500'000'000), "one\ntwo\n"},
        {"b", Kind::passed, "", Duration(1'250'000'000), ""},
        {"c", Kind::passed, "", Duration(3'000'000'000), "x"}},
       "suite test tests=3 failures=0 errors=0 skipped=0\n"
       "case integration a time=0.5 results=[] out=yes\n"
       "case integration b time=1.25 results=[] out=no\n"
       "case integration c time=3.0 results=[] out=yes\n",
       {{"out0.txt", "one\ntwo\n"}, {"out2.txt", "x"}}},
      // The carriage return is written as a reference, so the reader's end-of-line
      // handling leaves it as it was.
      {"failure output with markup and controls",
       false,
       1,
       {{"f", Kind::failed, "", std::nullopt, "\nsee ]]> and <?xml x?>\r\n\x1b[1mbold\x1b[0m\n"}},
       "suite test tests=1 failures=1 errors=0 skipped=0\n"
       "case integration f time=0.0 results=[Failure:assert] out=yes\n",
       {{"out0.txt", "\nsee ]]> and <?xml x?>\r\n\\u{1b}[1mbold\\u{1b}[0m\n"}}},
      {"failed with message",
       false,
       1,
       {{"m", Kind::failed_with_message, "left & right <tag> \"q\"\nsecond line\n", std::nullopt, "out"}},
       "suite test tests=1 failures=1 errors=0 skipped=0\n"
       "case integration m time=0.0 results=[Failure:assert] out=yes\n",
       {{"out0.txt", "out"}, {"msg0.txt", "left & right <tag> \"q\"\nsecond line\n"}}},
      {"time limit exceeded",
       false,
       1,
       {{"t", Kind::time_limit_exceeded, "", Duration(2'000'000'000), "not shown"}},
       "suite test tests=1 failures=1 errors=0 skipped=0\n"
       "case integration t time=2.0 results=[Failure:timeout] out=no\n",
       {}},
      {"ignored run without cases", false, 0, {}, "suite test tests=0 failures=0 errors=0 skipped=0\n", {}},
      {"fail fast after an ignored case",
       false,
       13,
       {{"a", Kind::passed, "", std::nullopt, "quiet"},
        {"i", Kind::ignored, "", std::nullopt, ""},
        {"b", Kind::failed, "", std::nullopt, "report\n"}},
       "suite test tests=13 failures=1 errors=0 skipped=1\n"
       "case integration a time=0.0 results=[] out=no\n"
       "case integration b time=0.0 results=[Failure:assert] out=yes\n",
       {{"out1.txt", "report\n"}}},
  };
}

// Takes a JUnit writer through a whole run: run start, a start and a result for each case, then
// run finish. The writer's calls return std::error_code, which converts to true on an error, hence
// EXPECT_FALSE throughout.
std::string junit_document(const JunitScenario& scenario) {
  runner::StringOutput out;
  runner::WriterOptions options;
  options.show_output = scenario.show_output;
  auto writer = runner::make_junit_writer(out, options);
  runner::RunTally tally;
  tally.total = scenario.total;
  EXPECT_FALSE(writer->write_run_start(scenario.total, std::nullopt));
  for (const Result& r : scenario.results) {
    const auto record = named(r.name);
    EXPECT_FALSE(writer->write_case_start(record));
    EXPECT_FALSE(writer->write_result(
        finished(record, outcome(r.kind, r.message), r.duration, io::Spool(std::string(r.output)))));
    // Each kind other than passed and ignored counts as failed, so failed_with_message and
    // time_limit_exceeded both lead to failures=1 in the expected suite lines.
    if (r.kind == Kind::passed) ++tally.passed;
    else if (r.kind == Kind::ignored) ++tally.ignored;
    else ++tally.failed;
  }
  EXPECT_FALSE(writer->write_run_finish(tally));
  return out.text();
}

TEST_F(ReportConsumers, JunitDocumentsValidateAgainstTheSchema) {
  if (!found_in_path("xmllint")) GTEST_SKIP() << "xmllint not found (Debian package libxml2-utils)";
  // Relative to the working directory. A wrong one fails the test instead of skipping it, so it
  // cannot be mistaken for a missing tool.
  const fs::path schema = "tests/conformance/junit/junit-10.xsd";
  ASSERT_TRUE(fs::exists(schema)) << "run from the repository root";
  for (const JunitScenario& scenario : junit_scenarios()) {
    SCOPED_TRACE(scenario.name);
    const fs::path doc = dir_ / "report.xml";
    ASSERT_TRUE(write_file(doc, junit_document(scenario)));
    // `--noout` drops the echoed document. The exit status is nonzero for a document that is
    // malformed or breaks the schema, with the reasons on standard error.
    const ChildRun run = run_child({.program = "xmllint", .args = {"--noout", "--schema", schema.string(), doc.string()}});
    EXPECT_EQ(run.code, 0) << run.err;
  }
}

TEST_F(ReportConsumers, JunitparserReadsCountsAndOutputs) {
  if (!python_has("junitparser"))
    GTEST_SKIP() << "junitparser not found for /usr/bin/python3 (Debian package python3-junitparser)";
  const fs::path script = dir_ / "read_junit.py";
  ASSERT_TRUE(write_file(script, JUNIT_READER));
  for (const JunitScenario& scenario : junit_scenarios()) {
    SCOPED_TRACE(scenario.name);
    const fs::path work = dir_ / "read";
    // Without a fresh directory, an out0.txt of the previous scenario could satisfy a comparison
    // although the reader wrote none this time. Removing a path that does not exist is no error,
    // which covers the first round.
    fs::remove_all(work);
    fs::create_directory(work);
    const fs::path doc = work / "report.xml";
    ASSERT_TRUE(write_file(doc, junit_document(scenario)));
    const ChildRun run = run_child({.program = PYTHON, .args = {script.string(), doc.string(), work.string()}});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(read_file(work / "summary.txt"), scenario.summary);
    for (const auto& [file, bytes] : scenario.files) EXPECT_EQ(read_file(work / file), bytes) << file;
  }
}

// Every XML reader must give back exactly the bytes a case printed, carriage returns
// included: a raw one in CDATA would come back as a line feed.
TEST_F(ReportConsumers, XmlReadersGiveBackTheCapturedBytes) {
  // One string holds CR LF, a lone CR, and a line feed followed by a final CR. The kind is failed
  // so that the output is in the document with `show_output` off.
  const JunitScenario scenario{.name = "line ends of every kind",
                               .show_output = false,
                               .total = 1,
                               .results = {{"f", Kind::failed, "", std::nullopt, "a\r\nb\rc\n\r"}},
                               .summary = "",
                               .files = {}};
  const fs::path doc = dir_ / "report.xml";
  ASSERT_TRUE(write_file(doc, junit_document(scenario)));
  struct Reader {
    const char* name;
    bool present;
    std::string program;
    std::vector<std::string> args;
    std::string expected;  // what the reader prints for the system-out text
  };
  // Two separate parsers read the same document. The Python side writes encoded bytes to
  // sys.stdout.buffer, so the encoding of its text stream plays no part.
  const Reader readers[] = {
      {.name = "xmllint",
       .present = found_in_path("xmllint"),
       .program = "xmllint",
       .args = {"--xpath", "string(//system-out)", doc.string()},
       .expected = "a\r\nb\rc\n\r\n"},  // xmllint ends what it prints with a line feed
      {.name = "python ElementTree",
       .present = fs::exists(PYTHON),
       .program = PYTHON,
       .args = {"-c",
                "import sys, xml.etree.ElementTree as ET\n"
                "sys.stdout.buffer.write(ET.parse(sys.argv[1]).find('.//system-out').text.encode())",
                doc.string()},
       .expected = "a\r\nb\rc\n\r"},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    // A reader that is not installed is passed over without skipping the test, so the other one is
    // still checked.
    if (!reader.present) continue;
    const ChildRun run = run_child({.program = reader.program, .args = reader.args});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, reader.expected);
  }
}

// ---------------------------------------------------------------------------------------
// JSON

// Reads the stream as strict UTF-8, parses every line, and writes each "stdout" value to a
// file of its own, numbered in stream order.
constexpr const char* JSON_READER = R"(import io, json, sys
out = sys.argv[1]
count = 0
outputs = 0
for line in io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", errors="strict"):
    value = json.loads(line)
    count += 1
    if "stdout" in value:
        with open(f"{out}/stdout{outputs}.txt", "wb") as f:
            f.write(value["stdout"].encode("utf-8"))
        outputs += 1
with open(f"{out}/count.txt", "w") as f:
    f.write(str(count))
)";

// Every byte value in turn, 12288 times (3 MiB): the ASCII half must come back as it was,
// each byte of the upper half (never valid on its own here) as one U+FFFD.
std::pair<std::string, std::string> every_byte_repeated() {
  std::string bytes;
  std::string decoded;
  // 12288 blocks of 256 bytes make 3,145,728 bytes. Decoded, each block grows to 128 + 128 * 3 =
  // 512 bytes, since U+FFFD takes three bytes in UTF-8, so the expected text is 6 MiB long.
  for (int block = 0; block < 12288; ++block) {
    for (int b = 0; b < 256; ++b) {
      bytes += static_cast<char>(b);
      // No upper byte finds a valid partner in this order: 0x80 follows 0x7F and has no lead byte,
      // a lead such as 0xC2 is followed by 0xC3, and 0xFF by the 0x00 of the next block.
      if (b < 0x80) decoded += static_cast<char>(b);
      else decoded += "\xef\xbf\xbd";
    }
  }
  return {bytes, decoded};
}

struct JsonStream {
  std::string text;
  // The number of writes the output took. It serves as the line count because one write is
  // expected for each JSON line.
  std::size_t lines = 0;
  std::vector<std::string> stdout_values;  // expected, in stream order
};

// Feeds the writer twelve events by hand: four for discovery, run start, one case start, one
// timeout, four results and run finish. No loop is involved, so the results need no start of their
// own.
JsonStream json_stream() {
  test_support::RecordingOutput out;
  runner::WriterOptions options;
  options.show_output = true;
  auto writer = runner::make_json_writer(out, options);
  runner::RunTally tally;
  suite::CaseRecord listed = named("first_install_silent_writes_sentinel");
  listed.source_path = "tests\\version_changelog.cpp";
  suite::CaseRecord ignored = named("odd \"one\"\t\x7f");
  ignored.ignore = true;
  ignored.ignore_message = "why\nnot\x01";
  const auto [big, big_decoded] = every_byte_repeated();
  JsonStream stream;
  EXPECT_FALSE(writer->write_discovery_start());
  EXPECT_FALSE(writer->write_discovered(listed, "test"));
  EXPECT_FALSE(writer->write_discovered(ignored, "test"));
  EXPECT_FALSE(writer->write_discovery_finish({2, 0, 1}));
  EXPECT_FALSE(writer->write_run_start(3, 12345));
  EXPECT_FALSE(writer->write_case_start(listed));
  EXPECT_FALSE(writer->write_timeout(listed, std::chrono::seconds(60)));
  // The `sv` literal keeps the leading NUL; read as a `const char*`, the text would end before its
  // first byte.
  EXPECT_FALSE(writer->write_result(
      finished(listed, outcome(Kind::failed), Duration(1),
               io::Spool(std::string("\x00\x01\x1f\x7f\"\\\b\t\n\f\r \xc0\xff\xed\xa0\x80 \xe2\x82"sv)))));
  // How the invalid bytes map: C0 and FF give one U+FFFD each; ED A0 80 would be a surrogate, so
  // its three bytes give one each, five so far. After the space, E2 82 is the start of a valid
  // sequence cut short and gives a single one.
  stream.stdout_values.push_back(std::string("\x00\x01\x1f\x7f\"\\\b\t\n\f\r "sv) +
                                 "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd");
  EXPECT_FALSE(writer->write_result(finished(listed, outcome(Kind::passed), std::nullopt, io::Spool(big))));
  stream.stdout_values.push_back(big_decoded);
  // This result and the next carry no output, so nothing joins `stdout_values` for them.
  EXPECT_FALSE(writer->write_result(finished(listed, outcome(Kind::failed_with_message, "a\x1b\"b\"\n"))));
  EXPECT_FALSE(writer->write_result(finished(ignored, outcome(Kind::ignored))));
  EXPECT_FALSE(writer->write_run_finish(tally));
  stream.text = out.text();
  stream.lines = out.writes.size();
  return stream;
}

TEST_F(ReportConsumers, JqReadsEveryJsonLine) {
  if (!found_in_path("jq")) GTEST_SKIP() << "jq not found (Debian package jq)";
  const JsonStream stream = json_stream();
  ASSERT_EQ(stream.lines, 12u);
  // With `-c` jq prints each value on one line, and a line feed inside a string stays escaped, so
  // the line feeds in its output count the values it parsed.
  const ChildRun run = run_child({.program = "jq", .args = {"-c", "."}, .input = stream.text});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string& reformatted = run.out;
  EXPECT_EQ(static_cast<std::size_t>(std::count(reformatted.begin(), reformatted.end(), '\n')), stream.lines);
}

TEST_F(ReportConsumers, PythonJsonReadsEveryLineAndOutputsRoundTrip) {
  if (!fs::exists(PYTHON)) GTEST_SKIP() << "/usr/bin/python3 not found";
  const JsonStream stream = json_stream();
  const fs::path script = dir_ / "read_json.py";
  ASSERT_TRUE(write_file(script, JSON_READER));
  const ChildRun run = run_child({.program = PYTHON, .args = {script.string(), dir_.string()}, .input = stream.text});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(read_file(dir_ / "count.txt"), std::to_string(stream.lines));
  for (std::size_t i = 0; i < stream.stdout_values.size(); ++i) {
    SCOPED_TRACE(i);
    const auto value = read_file(dir_ / ("stdout" + std::to_string(i) + ".txt"));
    ASSERT_TRUE(value.has_value());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, and
    // the second is megabytes long.
    EXPECT_TRUE(*value == stream.stdout_values[i]) << "round trip differs; sizes " << value->size() << " and "
                                                   << stream.stdout_values[i].size();
  }
  // One file more than expected would mean that a result without output had a "stdout" key.
  EXPECT_FALSE(fs::exists(dir_ / ("stdout" + std::to_string(stream.stdout_values.size()) + ".txt")));
}

}  // namespace
