#pragma once
// The deprecated --logfile: one line per result of a run, one per case of a listing.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "runner/report_writer.hpp"
#include "suite/case_table.hpp"

namespace runner {

class LogFile {
 public:
  // Creates the file empty, truncating an existing one; the error when it cannot.
  static std::variant<LogFile, std::error_code> create(const std::string& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // "ok <name>", "failed: <message> <name>", "ignored: <message> <name>", ... with
  // " <1.234s>" when the duration was measured.
  [[nodiscard]] std::error_code write_result(const suite::CaseRecord& record, const CaseOutcome& outcome,
                                             std::optional<Duration> duration);
  // "<kind word> <name>".
  [[nodiscard]] std::error_code write_listed(const suite::CaseRecord& record, std::string_view kind_word);

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  [[nodiscard]] std::error_code write_line(const std::string& line);
  int fd_ = -1;
};

// The text a result line of the log file starts with ("ok", "failed", "ignored: why", ...).
std::string log_result_text(const suite::CaseRecord& record, const CaseOutcome& outcome);

}  // namespace runner
