#pragma once
// Where report text goes: standard output, or a string (a listing built whole before it
// is written, and tests). Every write is complete (one write call when the system takes
// it whole) and flushed before it returns.
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "io/fd.hpp"

namespace runner {

class Output {
 public:
  virtual ~Output() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view bytes) = 0;
  virtual bool is_terminal() const { return false; }
};

// A file descriptor, unbuffered: one it borrows (standard output unless told otherwise),
// or one it owns and closes with itself (the log file).
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd = 1) : fd_(fd) {}
  explicit FdOutput(io::UniqueFd owned) : fd_(owned.get()), owned_(std::move(owned)) {}
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  bool is_terminal() const override;

 private:
  int fd_;
  io::UniqueFd owned_;
};

// Collects text; never fails.
class StringOutput final : public Output {
 public:
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace runner
