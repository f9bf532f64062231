// The JSON event stream: one object per line, for tools that follow a run as it happens.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report_writer.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace runner {
namespace {

using Kind = CaseOutcome::Kind;

// A string member longer than LONG_TEXT is escaped and written in pieces of ESCAPE_PIECE
// bytes (see Line::long_string).
constexpr std::size_t LONG_TEXT = std::size_t{8} << 20;
constexpr std::size_t ESCAPE_PIECE = std::size_t{1} << 20;

// Builds one line member by member: "{ " first, ", " between members, " }" and the line
// feed last. The whole line is handed to the output in one write so that a reader of the
// stream never sees half a line; only a line with a string member longer than LONG_TEXT
// (a captured output that quotes megabytes of vrin's output) goes out in several writes,
// so that it never needs a second whole copy. The bytes are the same either way.
class Line {
 public:
  Line() { text_ = "{ "; }

  Line& string(std::string_view key, std::string_view value) {
    append_key(key);
    text::json::append_string(text_, value, text::json::Escape::control_and_del);
    return *this;
  }
  // A string member whose value must stay alive until write_to.
  Line& long_string(std::string_view key, std::string_view value) {
    if (value.size() <= LONG_TEXT) return string(key, value);
    append_key(key);
    text_ += '"';
    deferred_.push_back({std::exchange(text_, std::string(1, '"')), value});
    return *this;
  }
  Line& integer(std::string_view key, std::uint64_t value) {
    append_key(key);
    text_ += std::to_string(value);
    return *this;
  }
  Line& boolean(std::string_view key, bool value) {
    append_key(key);
    text_ += value ? "true" : "false";
    return *this;
  }
  Line& seconds(std::string_view key, Duration value) {
    append_key(key);
    text_ += shortest_seconds(value);
    return *this;
  }

  [[nodiscard]] std::error_code write_to(Output& out) {
    for (const Deferred& piece : deferred_) {
      if (auto ec = out.write(piece.before)) return ec;
      if (auto ec = write_escaped(out, piece.value)) return ec;
    }
    text_ += " }\n";
    return out.write(text_);
  }

 private:
  void append_key(std::string_view key) {
    if (!first_) text_ += ", ";
    first_ = false;
    text::json::append_string(text_, key, text::json::Escape::control_and_del);
    text_ += ": ";
  }

  // The escaped contents of a string literal, without its quotes, in pieces of a bounded
  // size. Escaping works byte by byte (non-ASCII bytes are copied), so cutting anywhere
  // gives the same bytes as escaping the whole.
  static std::error_code write_escaped(Output& out, std::string_view value) {
    std::string piece;
    for (std::size_t at = 0; at < value.size(); at += ESCAPE_PIECE) {
      piece.clear();
      text::json::append_string(piece, value.substr(at, ESCAPE_PIECE), text::json::Escape::control_and_del);
      if (auto ec = out.write(std::string_view(piece).substr(1, piece.size() - 2))) return ec;
    }
    return {};
  }

  // Text up to a long string member, and the member's value (borrowed).
  struct Deferred {
    std::string before;
    std::string_view value;
  };

  std::string text_;
  std::vector<Deferred> deferred_;
  bool first_ = true;
};

std::string_view event_of(Kind kind) {
  switch (kind) {
    case Kind::passed:
      return "ok";
    case Kind::ignored:
      return "ignored";
    case Kind::failed:
    case Kind::failed_with_message:
    case Kind::time_limit_exceeded:
      break;
  }
  return "failed";
}

class JsonWriter final : public ReportWriter {
 public:
  JsonWriter(Output& out, const WriterOptions& options) : out_(out), show_output_(options.show_output) {}

  std::error_code write_discovery_start() override {
    return Line().string("type", "suite").string("event", "discovery").write_to(out_);
  }

  std::error_code write_discovered(const suite::CaseRecord& record, std::string_view kind_word) override {
    return Line()
        .string("type", kind_word)
        .string("event", "discovered")
        .string("name", record.name)
        .boolean("ignore", record.ignore)
        .string("ignore_message", record.ignore_message.value_or(std::string_view()))
        .string("source_path", record.source_path)
        .integer("start_line", record.start_line)
        .integer("start_col", record.start_col)
        .integer("end_line", record.end_line)
        .integer("end_col", record.end_col)
        .write_to(out_);
  }

  std::error_code write_discovery_finish(const ListTally& tally) override {
    return Line()
        .string("type", "suite")
        .string("event", "completed")
        .integer("tests", tally.tests)
        .integer("benchmarks", tally.benchmarks)
        .integer("total", tally.tests + tally.benchmarks)
        .integer("ignored", tally.ignored)
        .write_to(out_);
  }

  std::error_code write_run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    Line line;
    line.string("type", "suite").string("event", "started").integer("test_count", count);
    if (seed) line.integer("shuffle_seed", *seed);
    return line.write_to(out_);
  }

  std::error_code write_case_start(const suite::CaseRecord& record) override {
    return Line().string("type", "test").string("event", "started").string("name", record.name).write_to(out_);
  }

  std::error_code write_timeout(const suite::CaseRecord& record) override {
    return Line().string("type", "test").string("event", "timeout").string("name", record.name).write_to(out_);
  }

  std::error_code write_result(const suite::CaseRecord& record, const CaseOutcome& outcome,
                               std::optional<Duration> duration, std::string_view captured_output,
                               const RunTally& tally) override {
    Line line;
    line.string("type", "test").string("name", record.name).string("event", event_of(outcome.kind));
    if (duration) line.seconds("exec_time", *duration);
    const bool show = show_output_ || tally.show_output || outcome.kind != Kind::passed;
    // The output is captured bytes and may hold anything; a consumer must always get valid
    // UTF-8, so invalid sequences become U+FFFD before escaping.
    std::string decoded;
    if (!captured_output.empty() && show) {
      if (!text::is_valid_utf8(captured_output)) decoded = text::decode_lossy(captured_output);
      line.long_string("stdout", decoded.empty() ? captured_output : std::string_view(decoded));
    }
    switch (outcome.kind) {
      case Kind::time_limit_exceeded:
        line.string("reason", "time limit exceeded");
        break;
      case Kind::failed_with_message:
        line.string("message", outcome.message);
        break;
      case Kind::ignored:
        if (record.ignore_message) line.string("message", *record.ignore_message);
        break;
      case Kind::passed:
      case Kind::failed:
        break;
    }
    return line.write_to(out_);
  }

  std::error_code write_run_finish(const RunTally& tally) override {
    return Line()
        .string("type", "suite")
        .string("event", tally.failed == 0 ? "ok" : "failed")
        .integer("passed", tally.passed)
        .integer("failed", tally.failed)
        .integer("ignored", tally.ignored)
        .integer("measured", tally.measured)
        .integer("filtered_out", tally.filtered_out)
        .seconds("exec_time", tally.duration)
        .write_to(out_);
  }

 private:
  Output& out_;
  bool show_output_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_json_writer(Output& out, const WriterOptions& options) {
  return std::make_unique<JsonWriter>(out, options);
}

}  // namespace runner
