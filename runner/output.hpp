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

// Collects text; tests can tell it to fail after a number of writes, to reach error paths.
class StringOutput final : public Output {
 public:
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  const std::string& text() const { return text_; }
  void fail_after(int writes) { fail_after_ = writes; }

 private:
  std::string text_;
  int fail_after_ = -1;
};

}  // namespace runner
