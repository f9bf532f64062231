#pragma once
// The report interface the run loop drives, the values it passes, and one factory per
// format. Writers read no clock, environment or global state: everything they print comes
// in through these calls, so their output depends only on the sequence of calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "io/spool.hpp"
#include "runner/duration.hpp"
#include "runner/output.hpp"
#include "runner/settings.hpp"
#include "suite/case_record.hpp"

namespace runner {

struct CaseOutcome {
  enum class Kind { passed, failed, failed_with_message, ignored, time_limit_exceeded };
  Kind kind = Kind::passed;
  std::string message;  // failed_with_message only
  bool counts_as_failed() const {
    return kind == Kind::failed || kind == Kind::failed_with_message || kind == Kind::time_limit_exceeded;
  }
};

// A finished case: what a worker hands to the loop, the loop to the writers, and the tally
// keeps for the closing report.
struct CompletedCase {
  std::size_t id = 0;
  suite::CaseRecord record;
  CaseOutcome outcome;
  std::optional<Duration> duration;  // only with time options
  io::Spool output;                  // captured bytes
  // Lines the case handed over for standard error (io::add_notice); the loop writes them
  // after the result, never into a report.
  std::vector<std::string> notices;
};

struct RunTally {
  std::size_t total = 0;  // the selected cases; after an interruption, those reported
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  Duration duration{};
  // The finished cases by outcome, in the order their results arrived.
  std::vector<CompletedCase> not_failures;
  std::vector<CompletedCase> failures;  // failed and failed_with_message
  std::vector<CompletedCase> time_failures;
  std::vector<CompletedCase> ignores;

  // Counts one result and keeps it in the list of its outcome.
  void count(CompletedCase&& done);
};

struct ListTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

// The report's events, in the order they fire. Each returns the first output error, which
// ends the run. Records, finished cases and tallies are only borrowed for the call.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // A listing (--list) begins.
  [[nodiscard]] virtual std::error_code write_discovery_start() = 0;
  // One selected case of a listing, in selection order; `kind_word` is "test".
  [[nodiscard]] virtual std::error_code write_discovered(const suite::CaseRecord& record,
                                                         std::string_view kind_word) = 0;
  // The listing ends, with its counts.
  [[nodiscard]] virtual std::error_code write_discovery_finish(const ListTally& tally) = 0;
  // A run is announced, before its first case: the number of selected cases, the seed when
  // shuffled.
  [[nodiscard]] virtual std::error_code write_run_start(std::size_t count,
                                                        std::optional<std::uint64_t> seed) = 0;
  // A case's turn has come, just before it starts; also for a case that is then ignored.
  [[nodiscard]] virtual std::error_code write_case_start(const suite::CaseRecord& record) = 0;
  // A case has run for `after` without a result; only with more than one worker, at most
  // once per case, always before its result.
  [[nodiscard]] virtual std::error_code write_timeout(const suite::CaseRecord& record,
                                                      std::chrono::milliseconds after) = 0;
  // One case's result as it arrives, before the loop counts it into its tally; after an
  // interruption, for each case in flight too (failed with a message naming the signal), but
  // for one still waiting for its first take of ENV_LOCK, which is never reported.
  [[nodiscard]] virtual std::error_code write_result(const CompletedCase& done) = 0;
  // The closing report, once the loop has ended (every result in, or stopped by fail-fast
  // or an interruption). The run passed exactly when tally.failed is 0.
  [[nodiscard]] virtual std::error_code write_run_finish(const RunTally& tally) = 0;
};

// Every event writes nothing: a writer derives from this and overrides the events it shows.
class EmptyReportWriter : public ReportWriter {
 public:
  [[nodiscard]] std::error_code write_discovery_start() override { return {}; }
  [[nodiscard]] std::error_code write_discovered(const suite::CaseRecord&, std::string_view) override { return {}; }
  [[nodiscard]] std::error_code write_discovery_finish(const ListTally&) override { return {}; }
  [[nodiscard]] std::error_code write_run_start(std::size_t, std::optional<std::uint64_t>) override { return {}; }
  [[nodiscard]] std::error_code write_case_start(const suite::CaseRecord&) override { return {}; }
  [[nodiscard]] std::error_code write_timeout(const suite::CaseRecord&, std::chrono::milliseconds) override {
    return {};
  }
  [[nodiscard]] std::error_code write_result(const CompletedCase&) override { return {}; }
  [[nodiscard]] std::error_code write_run_finish(const RunTally&) override { return {}; }
};

// Forwards every event to each writer in turn, in the order given, and stops at the first
// error. Lets the loop and the listing talk to one writer however many hear them. The
// writers are borrowed and must outlive it.
class ReportRepeater final : public ReportWriter {
 public:
  explicit ReportRepeater(std::vector<ReportWriter*> writers) : writers_(std::move(writers)) {}
  [[nodiscard]] std::error_code write_discovery_start() override;
  [[nodiscard]] std::error_code write_discovered(const suite::CaseRecord& record, std::string_view kind_word) override;
  [[nodiscard]] std::error_code write_discovery_finish(const ListTally& tally) override;
  [[nodiscard]] std::error_code write_run_start(std::size_t count, std::optional<std::uint64_t> seed) override;
  [[nodiscard]] std::error_code write_case_start(const suite::CaseRecord& record) override;
  [[nodiscard]] std::error_code write_timeout(const suite::CaseRecord& record, std::chrono::milliseconds after) override;
  [[nodiscard]] std::error_code write_result(const CompletedCase& done) override;
  [[nodiscard]] std::error_code write_run_finish(const RunTally& tally) override;

 private:
  std::vector<ReportWriter*> writers_;
};

struct WriterOptions {
  bool color = false;
  bool parallel = false;  // worker count > 1
  std::optional<TimeOptions> time_options;
  bool show_output = false;  // --show-output: the output of passed cases too
};

// The writers keep a reference to `out`, which must outlive them.
std::unique_ptr<ReportWriter> make_pretty_writer(Output& out, const WriterOptions& options);
std::unique_ptr<ReportWriter> make_terse_writer(Output& out, const WriterOptions& options);
std::unique_ptr<ReportWriter> make_json_writer(Output& out, const WriterOptions& options);
std::unique_ptr<ReportWriter> make_junit_writer(Output& out, const WriterOptions& options);

}  // namespace runner
