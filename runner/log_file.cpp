/*
 * Writes a plain text log, one line per case result or per listed case. open_log_file creates the
 * file and wraps its descriptor in an Output, which the caller owns and hands to make_log_writer.
 * The writer formats each line whole and passes it on in a single write, returning that write's
 * error.
 */
#include "runner/log_file.hpp"


#include <string_view>
#include <utility>

#include "io/fd.hpp"
#include "io/os.hpp"
#include "runner/duration.hpp"

namespace runner {

namespace {

std::string result_text(const suite::CaseRecord& record, const CaseOutcome& outcome) {
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed:
      return "ok";
    case CaseOutcome::Kind::failed:
      return "failed";
    case CaseOutcome::Kind::failed_with_message:
      return "failed: " + outcome.message;
    case CaseOutcome::Kind::ignored:
      // The message is optional, so a case ignored without one logs the bare word.
      return record.ignore_message ? "ignored: " + std::string(*record.ignore_message) : "ignored";
    case CaseOutcome::Kind::time_limit_exceeded:
      return "failed (time limit exceeded)";
  }
  // Reached only by a kind that no case above names; the logged line would then begin with the
  // space before the name.
  return {};
}

class LogWriter final : public EmptyReportWriter {
 public:
  explicit LogWriter(Output& out) : out_(out) {}

  std::error_code write_discovered(const suite::CaseRecord& record, std::string_view kind_word) override {
    std::string line(kind_word);
    line += ' ';
    line += record.name;
    line += '\n';
    return out_.write(line);
  }

  std::error_code write_result(const CompletedCase& done) override {
    std::string line = result_text(done.record, done.outcome);
    line += ' ';
    line += done.record.name;
    if (done.duration) {
      line += " <";
      line += fixed_seconds(*done.duration, 3);
      line += "s>";
    }
    line += '\n';
    return out_.write(line);
  }

 private:
  Output& out_;
};

}  // namespace

io::Result<std::unique_ptr<Output>> open_log_file(const std::string& path) {
  io::Result<io::UniqueFd> created = io::open_file(io::utf8_path(path), io::Create::truncate, 0666);
  if (!created) return created.error();
  io::UniqueFd opened = std::move(created).value();
  // The lowest free descriptor may be a closed standard one: the log moves above them and
  // leaves that one closed again, so writes meant for it keep failing as they should.
  io::Result<io::UniqueFd> moved = io::above_standard(std::move(opened));
  // By now the file has been created or truncated, so a failure here still leaves it empty on
  // disk.
  if (!moved) return moved.error();
  return std::unique_ptr<Output>(std::make_unique<FdOutput>(std::move(moved).value()));
}

std::unique_ptr<ReportWriter> make_log_writer(Output& out) { return std::make_unique<LogWriter>(out); }

}  // namespace runner
