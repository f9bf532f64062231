#include "runner/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "runner/output.hpp"
#include "text/number_format.hpp"

namespace runner {

std::variant<LogFile, std::error_code> LogFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::error_code(errno, std::system_category());
  return LogFile(fd);
}

LogFile::LogFile(LogFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string log_result_text(const suite::CaseRecord& record, const CaseOutcome& outcome) {
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed:
      return "ok";
    case CaseOutcome::Kind::failed:
      return "failed";
    case CaseOutcome::Kind::failed_with_message:
      return "failed: " + outcome.message;
    case CaseOutcome::Kind::ignored:
      return record.ignore_message ? "ignored: " + std::string(*record.ignore_message) : "ignored";
    case CaseOutcome::Kind::time_limit_exceeded:
      return "failed (time limit exceeded)";
  }
  return {};
}

std::error_code LogFile::write_result(const suite::CaseRecord& record, const CaseOutcome& outcome,
                                      std::optional<Duration> duration) {
  std::string line = log_result_text(record, outcome);
  line += ' ';
  line += record.name;
  if (duration) {
    line += " <";
    line += text::fixed_decimals(std::chrono::duration<double>(*duration).count(), 3);
    line += "s>";
  }
  line += '\n';
  return write_line(line);
}

std::error_code LogFile::write_listed(const suite::CaseRecord& record, std::string_view kind_word) {
  std::string line(kind_word);
  line += ' ';
  line += record.name;
  line += '\n';
  return write_line(line);
}

std::error_code LogFile::write_line(const std::string& line) {
  FdOutput out(fd_);
  return out.write(line);
}

}  // namespace runner
