// The JUnit XML document: the declaration when the run starts, everything else at its end,
// since the suite element's counts are known only then.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/report_writer.hpp"
#include "runner/shown_output.hpp"
#include "text/xml.hpp"

namespace runner {
namespace {

using Kind = CaseOutcome::Kind;

// A finished case as the document needs it. Records are only borrowed for the call that
// hands them over, so the name is copied.
struct ListedCase {
  std::string name;
  suite::CaseKind case_kind;
  CaseOutcome outcome;
  std::string time;          // the duration in seconds, "0" when it was not measured
  io::Spool output_cdata;    // the captured output in its CDATA form; empty when there was none
};

// The document as it is put together at the end of the run. Small pieces are gathered and
// go out in one write; a case's output too large to be held in memory (a failure that quotes
// megabytes of vrin's output) is written as it is read back rather than gathered.
class Document {
 public:
  explicit Document(Output& out) : out_(out) {}

  Document& operator+=(std::string_view text) {
    pending_ += text;
    return *this;
  }
  Document& operator+=(char c) {
    pending_ += c;
    return *this;
  }

  // A failed read ends the document as a failed write does.
  void add_output(const io::Spool& form) {
    if (error_) return;
    if (form.in_memory()) {
      error_ = form.for_each_piece([&](std::string_view piece) {
        pending_ += piece;
        return std::error_code();
      });
      return;
    }
    error_ = out_.write(pending_);
    pending_.clear();
    if (!error_) error_ = form.for_each_piece([&](std::string_view piece) { return out_.write(piece); });
  }

  [[nodiscard]] std::error_code finish() {
    if (!error_) error_ = out_.write(pending_);
    return error_;
  }

 private:
  Output& out_;
  std::string pending_;
  std::error_code error_;
};

std::string_view class_name_of(suite::CaseKind kind) {
  switch (kind) {
    case suite::CaseKind::unit:
      return "unit";
    case suite::CaseKind::doc_example:
      return "doctest";
    case suite::CaseKind::integration:
      break;
  }
  return "integration";
}

void append_system_out(Document& doc, const io::Spool& output_cdata) {
  doc += "<system-out>";
  doc.add_output(output_cdata);
  doc += "</system-out>";
}

void append_case(Document& doc, const ListedCase& entry, bool show_output) {
  doc += "<testcase classname=\"";
  doc += class_name_of(entry.case_kind);
  doc += "\" name=\"";
  doc += text::xml::escape_attribute(entry.name);
  doc += "\" time=\"";
  doc += entry.time;
  doc += '"';
  switch (entry.outcome.kind) {
    case Kind::passed:
      if (entry.output_cdata.empty() || !show_output) {
        doc += "/>";
        return;
      }
      doc += '>';
      append_system_out(doc, entry.output_cdata);
      break;
    case Kind::failed:
    case Kind::failed_with_message:
      doc += '>';
      if (entry.outcome.kind == Kind::failed_with_message) {
        doc += "<failure message=\"";
        doc += text::xml::escape_attribute(entry.outcome.message);
        doc += "\" type=\"assert\"/>";
      } else {
        doc += "<failure type=\"assert\"/>";
      }
      if (!entry.output_cdata.empty()) append_system_out(doc, entry.output_cdata);
      break;
    case Kind::time_limit_exceeded:
      doc += "><failure type=\"timeout\"/>";
      break;
    case Kind::ignored:
      return;  // never listed
  }
  doc += "</testcase>";
}

// A listing in this format is printed by the pretty writer: the listing's events are never
// reached here.
class JunitWriter final : public EmptyReportWriter {
 public:
  JunitWriter(Output& out, const WriterOptions& options) : out_(out), show_output_(options.show_output) {}

  std::error_code write_run_start(std::size_t, std::optional<std::uint64_t>) override {
    // No line feed: the rest of the document follows on the same line at the end of the run.
    return out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  }

  std::error_code write_result(const CompletedCase& done) override {
    if (done.outcome.kind == Kind::ignored) return {};
    // Only the form the document shows is kept, made as the output is read back: a large
    // one goes to a spool of its own, never whole in memory.
    io::Spool output_cdata;
    if (!done.output.empty()) {
      text::xml::CdataWriter form;
      std::string piece;
      const std::error_code ec = for_each_shown_piece(done.output, [&](std::string_view shown) {
        piece.clear();
        form.feed(shown, piece);
        output_cdata.append(piece);
        return std::error_code();
      });
      if (ec) return ec;
      piece.clear();
      form.finish(piece);
      output_cdata.append(piece);
    }
    cases_.push_back(ListedCase{std::string(done.record.name), done.record.case_kind, done.outcome,
                                done.duration ? shortest_seconds(*done.duration) : std::string("0"),
                                std::move(output_cdata)});
    return {};
  }

  std::error_code write_run_finish(const RunTally& tally) override {
    Document doc(out_);
    doc += "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"";
    doc += std::to_string(tally.failed);
    doc += "\" tests=\"";
    doc += std::to_string(tally.total);
    doc += "\" skipped=\"";
    doc += std::to_string(tally.ignored);
    doc += "\" >";
    for (const ListedCase& entry : cases_) append_case(doc, entry, show_output_);
    doc += "<system-out/><system-err/></testsuite></testsuites>\n";
    cases_.clear();
    return doc.finish();
  }

 private:
  Output& out_;
  bool show_output_;
  std::vector<ListedCase> cases_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(Output& out, const WriterOptions& options) {
  return std::make_unique<JunitWriter>(out, options);
}

}  // namespace runner
