// The four report writers on arbitrary case names, messages and captured output, through
// the run's sequence of events and through a listing: none crashes, the console formats
// stay valid UTF-8, every line of the JSON stream is one JSON object the project's reader
// accepts, and every JUnit document is well-formed XML.
//
// Input: one byte of options, then NUL-separated fields in threes per case: a head (its
// first byte picks the outcome and kind, the rest is the name), the captured output and the
// failure or ignore message. Names and messages are valid UTF-8 in the suite (the case table
// and the reports built from decoded output), so they are decoded here; the captured output
// stays raw bytes, as a child may write anything.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fields.hpp"
#include "fuzz/xml_well_formed.hpp"
#include "runner/report_writer.hpp"
#include "text/json_reader.hpp"
#include "text/utf8.hpp"

namespace {

using runner::CaseOutcome;
using Kind = CaseOutcome::Kind;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct FuzzCase {
  std::string name;
  std::string message;
  std::string output;
  suite::CaseRecord record;
  CaseOutcome outcome;
  runner::Duration duration{};
};

runner::Duration duration_of(std::string_view bytes) {
  const auto hash = std::hash<std::string_view>{}(bytes);
  return runner::Duration(static_cast<std::int64_t>(hash & static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
}

std::vector<FuzzCase> cases_of(const std::vector<std::string_view>& fields) {
  constexpr Kind KINDS[] = {Kind::passed, Kind::failed, Kind::failed_with_message, Kind::ignored,
                            Kind::time_limit_exceeded};
  constexpr suite::CaseKind CASE_KINDS[] = {suite::CaseKind::unit, suite::CaseKind::integration,
                                            suite::CaseKind::doc_example};
  std::vector<FuzzCase> cases;
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    const std::string_view head = fields[i];
    const auto pick = head.empty() ? 0U : static_cast<unsigned char>(head.front());
    FuzzCase c;
    c.name = text::decode_lossy(head.empty() ? head : head.substr(1));
    if (i + 1 < fields.size()) c.output = fields[i + 1];
    if (i + 2 < fields.size()) c.message = text::decode_lossy(fields[i + 2]);
    c.outcome.kind = KINDS[pick % 5];
    if (c.outcome.kind == Kind::failed_with_message) c.outcome.message = c.message;
    c.duration = duration_of(head);
    c.record.case_kind = CASE_KINDS[(pick / 5) % 3];
    c.record.ignore = c.outcome.kind == Kind::ignored;
    c.record.source_path = "cases/version_changelog.cpp";
    c.record.start_line = pick;
    cases.push_back(std::move(c));
  }
  // Names and messages are in place now: the records may point at them.
  for (FuzzCase& c : cases) {
    c.record.name = c.name;
    if (c.record.ignore && !c.message.empty()) c.record.ignore_message = c.message;
  }
  return cases;
}

// The finished case as the loop hands it to the writers.
runner::CompletedCase finished(const FuzzCase& c, std::optional<runner::Duration> duration) {
  return {.record = c.record, .outcome = c.outcome, .duration = duration, .output = io::Spool(c.output)};
}

std::string run_events(runner::ReportWriter& writer, runner::StringOutput& out, const std::vector<FuzzCase>& cases,
                       std::optional<std::uint64_t> seed, bool timed) {
  runner::RunTally tally;
  tally.total = cases.size();
  check(!writer.write_run_start(cases.size(), seed));
  for (const FuzzCase& c : cases) {
    check(!writer.write_case_start(c.record));
    if (c.outcome.kind == Kind::time_limit_exceeded) check(!writer.write_timeout(c.record, std::chrono::seconds(60)));
    tally.duration += c.duration / 1024;
    runner::CompletedCase done = finished(c, timed ? std::optional(c.duration) : std::nullopt);
    check(!writer.write_result(done));
    tally.count(std::move(done));
  }
  check(!writer.write_run_finish(tally));
  return out.text();
}

std::string list_events(runner::ReportWriter& writer, runner::StringOutput& out, const std::vector<FuzzCase>& cases) {
  runner::ListTally tally;
  check(!writer.write_discovery_start());
  for (const FuzzCase& c : cases) {
    check(!writer.write_discovered(c.record, "test"));
    ++tally.tests;
    if (c.record.ignore) ++tally.ignored;
  }
  check(!writer.write_discovery_finish(tally));
  return out.text();
}

void check_json_lines(std::string_view stream) {
  check(stream.empty() || stream.back() == '\n');
  while (!stream.empty()) {
    const std::size_t end = stream.find('\n');
    const std::string_view text = stream.substr(0, end);
    const text::json::ParseResult line = text::json::parse(text);
    if (!line.ok() || line->as_object() == nullptr) {
      std::fprintf(stderr, "JSON line not an object: %s\n%.*s\n",
                   line.ok() ? "another value" : line.error().describe().c_str(), static_cast<int>(text.size()),
                   text.data());
      __builtin_trap();
    }
    stream.remove_prefix(end + 1);
  }
}

using Factory = std::unique_ptr<runner::ReportWriter> (*)(runner::Output&, const runner::WriterOptions&);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned options_byte = data[0];
  const std::vector<FuzzCase> cases = cases_of(fuzz::split_fields(fuzz::as_text(data + 1, size - 1), 48));

  runner::WriterOptions options;
  options.color = (options_byte & 1U) != 0;
  options.parallel = (options_byte & 2U) != 0;
  options.show_output = (options_byte & 4U) != 0;
  const bool timed = (options_byte & 8U) != 0;
  if (timed) options.time_options = runner::TimeOptions{};
  const std::optional<std::uint64_t> seed =
      (options_byte & 32U) != 0 ? std::optional<std::uint64_t>(options_byte * 0x9E3779B97F4A7C15ULL) : std::nullopt;

  for (const Factory make : {&runner::make_pretty_writer, &runner::make_terse_writer, &runner::make_json_writer,
                             &runner::make_junit_writer}) {
    runner::StringOutput run_out;
    const std::unique_ptr<runner::ReportWriter> writer = make(run_out, options);
    const std::string report = run_events(*writer, run_out, cases, seed, timed);
    runner::StringOutput list_out;
    const std::unique_ptr<runner::ReportWriter> lister = make(list_out, options);
    const std::string listing = list_events(*lister, list_out, cases);

    if (make == &runner::make_json_writer) {
      check_json_lines(report);
      check_json_lines(listing);
    } else if (make == &runner::make_junit_writer) {
      if (const std::optional<std::string> problem = fuzz::XmlChecker(report).problem()) {
        std::fprintf(stderr, "JUnit document not well-formed: %s\n%s\n", problem->c_str(), report.c_str());
        __builtin_trap();
      }
    } else {
      check(text::is_valid_utf8(report) && text::is_valid_utf8(listing));
    }
  }
  return 0;
}
