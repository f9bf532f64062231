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
#include "runner/shown_output.hpp"

namespace runner {
namespace {

using Kind = CaseOutcome::Kind;

// A captured output whose escaped form is longer than this goes out in several writes.
constexpr std::size_t LONG_TEXT = std::size_t{8} << 20;

// Builds one line member by member: "{ " first, ", " between members, " }" and the line
// feed last. The whole line is handed to the output in one write so that a reader of the
// stream never sees half a line; only a line with a captured output longer than LONG_TEXT
// once escaped (a failure that quotes megabytes of vrin's output) goes out in several
// writes, as the output is read back, so that it is never held whole. The bytes are the
// same either way.
class Line {
 public:
  Line() { text_ = "{ "; }

  Line& string(std::string_view key, std::string_view value) {
    append_key(key);
    text::json::append_string(text_, value, text::json::Escape::control_and_del);
    return *this;
  }
  // A string member holding captured output as it is shown; `value` must stay alive until
  // write_to. The escaped text joins the line when it is at most LONG_TEXT bytes; a larger
  // one (which only an output read back from its file can give) is escaped as it is written.
  Line& output_string(std::string_view key, const io::Spool& value) {
    append_key(key);
    text_ += '"';
    if (!value.in_memory()) {
      // Escaping never shortens a text, and decoding never shortens bytes: only an output of
      // at most LONG_TEXT bytes needs measuring.
      std::size_t escaped_size = value.size();
      if (escaped_size <= LONG_TEXT) {
        escaped_size = 0;
        error_ = for_each_escaped_piece(value, [&](std::string_view piece) {
          escaped_size += piece.size();
          return std::error_code();
        });
      }
      if (escaped_size > LONG_TEXT) {
        deferred_.push_back({std::exchange(text_, std::string(1, '"')), &value});
        return *this;
      }
    }
    if (!error_) {
      error_ = for_each_escaped_piece(value, [&](std::string_view piece) {
        text_ += piece;
        return std::error_code();
      });
    }
    text_ += '"';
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
    if (error_) return error_;
    for (const Deferred& piece : deferred_) {
      if (auto ec = out.write(piece.before)) return ec;
      if (auto ec = for_each_escaped_piece(*piece.value, [&](std::string_view escaped) { return out.write(escaped); })) {
        return ec;
      }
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

  // Calls `visit` on the escaped contents of a string literal holding the shown form of
  // `value`, without its quotes, a piece at a time. Escaping works character by character,
  // and every piece of the shown form ends at a character boundary, so the pieces give the
  // same bytes as escaping the whole.
  template <typename Visit>
  static std::error_code for_each_escaped_piece(const io::Spool& value, Visit&& visit) {
    std::string escaped;
    return for_each_shown_piece(value, [&](std::string_view piece) {
      escaped.clear();
      text::json::append_string(escaped, piece, text::json::Escape::control_and_del);
      return visit(std::string_view(escaped).substr(1, escaped.size() - 2));
    });
  }

  // Text up to a long string member, and the member's value (borrowed).
  struct Deferred {
    std::string before;
    const io::Spool* value;
  };

  std::string text_;
  std::vector<Deferred> deferred_;
  std::error_code error_;  // a captured output that could not be read back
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

  std::error_code write_timeout(const suite::CaseRecord& record, std::chrono::milliseconds) override {
    return Line().string("type", "test").string("event", "timeout").string("name", record.name).write_to(out_);
  }

  std::error_code write_result(const CompletedCase& done) override {
    const Kind kind = done.outcome.kind;
    Line line;
    line.string("type", "test").string("name", done.record.name).string("event", event_of(kind));
    if (done.duration) line.seconds("exec_time", *done.duration);
    // The output is captured bytes and may hold anything; a consumer must always get valid
    // UTF-8, so it goes out as shown, invalid sequences as U+FFFD.
    if (!done.output.empty() && (show_output_ || kind != Kind::passed)) line.output_string("stdout", done.output);
    switch (kind) {
      case Kind::time_limit_exceeded:
        line.string("reason", "time limit exceeded");
        break;
      case Kind::failed_with_message:
        line.string("message", done.outcome.message);
        break;
      case Kind::ignored:
        if (done.record.ignore_message) line.string("message", *done.record.ignore_message);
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
