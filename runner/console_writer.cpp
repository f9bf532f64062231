// The two human-readable report formats, pretty (one line per case) and terse (one
// character per case), and the listing they print.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report_writer.hpp"
#include "runner/shown_output.hpp"
#include "text/utf8.hpp"

namespace runner {

namespace {

constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

// Terse mode breaks its line of result characters after this many.
constexpr std::size_t TERSE_LINE_WIDTH = 87;

std::string_view mode_of(const suite::CaseRecord& record) {
  if (record.should_fail.kind != suite::ShouldFail::Kind::no) return "should panic";
  if (record.compile_fail) return "compile fail";
  if (record.no_run) return "compile";
  return {};
}

std::string count_with_noun(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text += ' ';
  text += noun;
  if (count != 1) text += 's';
  return text;
}

// What pretty and terse share: colour, the run and timeout lines, the listing, the result
// blocks and the summary. Every piece is written as soon as it is produced, so nothing
// waits in a buffer while a case runs.
class ConsoleWriter : public EmptyReportWriter {
 public:
  ConsoleWriter(Output& out, const WriterOptions& options) : out_(out), options_(options) {}

  // The listing ("NAME: test" lines, then the counts) is read back by the CMake discovery
  // (cmake/VersionChangelogAddCases.cmake, _version_changelog_parse_listing): a change of its
  // form must be made there too.
  std::error_code write_discovered(const suite::CaseRecord& record, std::string_view kind_word) override {
    std::string line(record.name);
    line += ": ";
    line += kind_word;
    line += '\n';
    return plain(line);
  }

  std::error_code write_run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    std::string line = "\nrunning " + count_with_noun(count, "test");
    if (seed) line += " (shuffle seed: " + std::to_string(*seed) + ")";
    line += '\n';
    return plain(line);
  }

  std::error_code write_timeout(const suite::CaseRecord& record, std::chrono::milliseconds after) override {
    std::string line = "test ";
    line += record.name;
    line += " has been running for over ";
    line += after.count() % 1000 == 0 ? count_with_noun(static_cast<std::size_t>(after.count() / 1000), "second")
                                      : count_with_noun(static_cast<std::size_t>(after.count()), "millisecond");
    line += "\n";
    return plain(line);
  }

 protected:
  std::error_code plain(std::string_view text) { return out_.write(text); }

  // Captured bytes as they are shown, piece by piece.
  std::error_code write_text(const io::Spool& captured) {
    return for_each_shown_piece(captured, [&](std::string_view piece) { return plain(piece); });
  }

  std::error_code colored(std::string_view text, std::string_view color) {
    if (!options_.color) return plain(text);
    std::string piece(color);
    piece += text;
    piece += RESET;
    return plain(piece);
  }

  static std::string test_line(const suite::CaseRecord& record) {
    std::string line = "test ";
    line += record.name;
    const std::string_view mode = mode_of(record);
    if (!record.ignore && !mode.empty()) {
      line += " - ";
      line += mode;
    }
    line += " ... ";
    return line;
  }

  // What a block shows under a case's title: its captured output and, for a case failed
  // with a message, the note "note: <message>" right after it (no line feed of its own).
  static bool has_shown_output(const CompletedCase& entry) {
    return !entry.output.empty() || entry.outcome.kind == CaseOutcome::Kind::failed_with_message;
  }

  std::error_code write_shown_output(const CompletedCase& entry) {
    if (auto ec = write_text(entry.output)) return ec;
    if (entry.outcome.kind != CaseOutcome::Kind::failed_with_message) return {};
    const std::string note = "note: " + entry.outcome.message;
    return plain(text::is_valid_utf8(note) ? note : text::decode_lossy(note));
  }

  // A titled list of finished cases: the captured output of those that have any, then
  // all their names in byte order. A captured output may be tens of MiB (a failure that
  // quotes vrin's output), so each goes out on its own, read and decoded piece by piece.
  std::error_code write_block(std::string_view title, const std::vector<CompletedCase>& entries) {
    const std::string heading = "\n" + std::string(title) + ":\n";
    if (auto ec = plain(heading)) return ec;
    if (std::any_of(entries.begin(), entries.end(), has_shown_output)) {
      if (auto ec = plain("\n")) return ec;
    }
    for (const CompletedCase& entry : entries) {
      if (!has_shown_output(entry)) continue;
      std::string title_line = "---- ";
      title_line += entry.record.name;
      title_line += " stdout ----\n";
      if (auto ec = plain(title_line)) return ec;
      if (auto ec = write_shown_output(entry)) return ec;
      if (auto ec = plain("\n")) return ec;
    }
    if (auto ec = plain(heading)) return ec;
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const CompletedCase& entry : entries) names.push_back(entry.record.name);
    std::sort(names.begin(), names.end());
    std::string list;
    for (std::string_view name : names) {
      list += "    ";
      list += name;
      list += '\n';
    }
    return plain(list);
  }

  std::error_code write_summary(const RunTally& tally) {
    if (auto ec = plain("\ntest result: ")) return ec;
    if (auto ec = tally.failed == 0 ? colored("ok", GREEN) : colored("FAILED", RED)) return ec;
    std::string rest = ". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
                       " failed; " + std::to_string(tally.ignored) + " ignored; " +
                       std::to_string(tally.measured) + " measured; " + std::to_string(tally.filtered_out) +
                       " filtered out; finished in " + fixed_seconds(tally.duration, 2) + "s\n\n";
    return plain(rest);
  }

  Output& out_;
  WriterOptions options_;
};

class PrettyWriter final : public ConsoleWriter {
 public:
  using ConsoleWriter::ConsoleWriter;

  std::error_code write_discovery_finish(const ListTally& tally) override {
    std::string text;
    if (tally.tests + tally.benchmarks > 0) text += '\n';
    text += count_with_noun(tally.tests, "test") + ", " + count_with_noun(tally.benchmarks, "benchmark") + "\n";
    return plain(text);
  }

  std::error_code write_case_start(const suite::CaseRecord& record) override {
    // In serial mode the line stands while the case runs; in parallel mode results arrive
    // out of order, so the whole line is written with the result.
    if (options_.parallel) return {};
    return plain(test_line(record));
  }

  std::error_code write_result(const CompletedCase& done) override {
    if (options_.parallel) {
      if (auto ec = plain(test_line(done.record))) return ec;
    }
    if (auto ec = write_result_word(done.record, done.outcome)) return ec;
    if (auto ec = write_time(done.record, done.duration)) return ec;
    return plain("\n");
  }

  std::error_code write_run_finish(const RunTally& tally) override {
    if (options_.show_output) {
      if (auto ec = write_block("successes", tally.not_failures)) return ec;
    }
    if (tally.failed != 0) {
      if (!tally.failures.empty()) {
        if (auto ec = write_block("failures", tally.failures)) return ec;
      }
      if (!tally.time_failures.empty()) {
        if (auto ec = write_block("failures (time limit exceeded)", tally.time_failures)) return ec;
      }
    }
    return write_summary(tally);
  }

 private:
  std::error_code write_result_word(const suite::CaseRecord& record, const CaseOutcome& outcome) {
    switch (outcome.kind) {
      case CaseOutcome::Kind::passed:
        return colored("ok", GREEN);
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_message:
        return colored("FAILED", RED);
      case CaseOutcome::Kind::ignored:
        if (record.ignore_message) return colored("ignored, " + std::string(*record.ignore_message), YELLOW);
        return colored("ignored", YELLOW);
      case CaseOutcome::Kind::time_limit_exceeded:
        return colored("FAILED (time limit exceeded)", RED);
    }
    return {};
  }

  std::error_code write_time(const suite::CaseRecord& record, std::optional<Duration> duration) {
    if (!options_.time_options || !duration) return {};
    const std::string part = " <" + fixed_seconds(*duration, 3) + "s>";
    const TimeThresholds& limits = options_.time_options->for_kind(record.case_kind);
    if (*duration >= limits.critical) return colored(part, RED);
    if (*duration >= limits.warn) return colored(part, YELLOW);
    return plain(part);
  }
};

class TerseWriter final : public ConsoleWriter {
 public:
  using ConsoleWriter::ConsoleWriter;

  std::error_code write_run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    total_ = count;
    return ConsoleWriter::write_run_start(count, seed);
  }

  std::error_code write_result(const CompletedCase& done) override {
    switch (done.outcome.kind) {
      case CaseOutcome::Kind::passed:
        return write_short_result(".", GREEN);
      case CaseOutcome::Kind::ignored:
        return write_short_result("i", YELLOW);
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_message:
      case CaseOutcome::Kind::time_limit_exceeded:
        return write_failure_line(done.record);
    }
    return {};
  }

  std::error_code write_run_finish(const RunTally& tally) override {
    if (options_.show_output) {
      if (auto ec = write_block("successes", tally.not_failures)) return ec;
    }
    // Time-limit failures are counted but not named in this format.
    if (tally.failed != 0) {
      if (auto ec = write_block("failures", tally.failures)) return ec;
    }
    if (auto ec = write_summary(tally)) return ec;
    if (tally.total == 1 && tally.ignored == 1 && tally.ignores.size() == 1 &&
        tally.ignores.front().record.ignore_message) {
      const suite::CaseRecord& record = tally.ignores.front().record;
      std::string note = "test: ";
      note += record.name;
      note += ", ignore_message: ";
      note += *record.ignore_message;
      note += "\n\n";
      return plain(note);
    }
    return {};
  }

 private:
  std::error_code write_short_result(std::string_view character, std::string_view color) {
    if (auto ec = colored(character, color)) return ec;
    ++count_;
    ++column_;
    if (column_ == TERSE_LINE_WIDTH) return write_progress();
    return {};
  }

  // A failure gets a line of its own, naming the case, so it can be seen before the run ends.
  std::error_code write_failure_line(const suite::CaseRecord& record) {
    if (column_ != 0) {
      if (auto ec = write_progress()) return ec;
    }
    ++count_;
    std::string head(record.name);
    head += " --- ";
    if (auto ec = plain(head)) return ec;
    if (auto ec = colored("FAILED", RED)) return ec;
    return plain("\n");
  }

  std::error_code write_progress() {
    column_ = 0;
    return plain(" " + std::to_string(count_) + "/" + std::to_string(total_) + "\n");
  }

  std::size_t count_ = 0;
  std::size_t column_ = 0;
  std::size_t total_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> make_pretty_writer(Output& out, const WriterOptions& options) {
  return std::make_unique<PrettyWriter>(out, options);
}

std::unique_ptr<ReportWriter> make_terse_writer(Output& out, const WriterOptions& options) {
  return std::make_unique<TerseWriter>(out, options);
}

}  // namespace runner
