/*
 * Turns one report event into the same call on several writers: each method wraps its arguments in
 * a lambda and passes it to one shared loop, which alone sets the order and the stop.
 */
#include "runner/report_writer.hpp"

namespace runner {

namespace {

// Calls `event` on each writer until one fails.
template <typename Event>
std::error_code each(const std::vector<ReportWriter*>& writers, Event&& event) {
  for (ReportWriter* writer : writers) {
    // A set error code is true here. With writers A, B and C and an error from B, A has already
    // written the event and C never hears of it.
    if (auto ec = event(*writer)) return ec;
  }
  // An empty list of writers also ends here, as success.
  return {};
}

}  // namespace

std::error_code ReportRepeater::write_discovery_start() {
  // Capturing by reference is enough, since the lambda is called only before this method returns.
  return each(writers_, [&](ReportWriter& w) { return w.write_discovery_start(); });
}

std::error_code ReportRepeater::write_discovered(const suite::CaseRecord& record, std::string_view kind_word) {
  return each(writers_, [&](ReportWriter& w) { return w.write_discovered(record, kind_word); });
}

std::error_code ReportRepeater::write_discovery_finish(const ListTally& tally) {
  return each(writers_, [&](ReportWriter& w) { return w.write_discovery_finish(tally); });
}

std::error_code ReportRepeater::write_run_start(std::size_t count, std::optional<std::uint64_t> seed) {
  return each(writers_, [&](ReportWriter& w) { return w.write_run_start(count, seed); });
}

std::error_code ReportRepeater::write_case_start(const suite::CaseRecord& record) {
  return each(writers_, [&](ReportWriter& w) { return w.write_case_start(record); });
}

std::error_code ReportRepeater::write_timeout(const suite::CaseRecord& record, std::chrono::milliseconds after) {
  return each(writers_, [&](ReportWriter& w) { return w.write_timeout(record, after); });
}

std::error_code ReportRepeater::write_result(const CompletedCase& done) {
  return each(writers_, [&](ReportWriter& w) { return w.write_result(done); });
}

std::error_code ReportRepeater::write_run_finish(const RunTally& tally) {
  return each(writers_, [&](ReportWriter& w) { return w.write_run_finish(tally); });
}

}  // namespace runner
