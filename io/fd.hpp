#pragma once
// The one owner of file descriptors, and the one loop that reads or writes a whole buffer.
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "io/result.hpp"

namespace io {

// The descriptors of the standard streams, the same numbers on every system.
inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

// Owns one descriptor (or none, -1). Move-only; the destructor closes quietly, close()
// reports what the kernel said (a delayed write error shows only there).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor, ignoring errors, and owns `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes and reports the result. EINTR counts as closed (Linux releases the descriptor
  // before it can be interrupted). Closing an empty owner succeeds.
  [[nodiscard]] std::error_code close();

 private:
  int fd_ = -1;
};

// `fd` itself when it is above the three standard descriptors, else a close-on-exec
// duplicate above them (and `fd` is closed). A process started with 0, 1 or 2 closed gets
// those numbers for the next files it opens: moved up, such a file neither takes the place
// of a closed standard stream nor is clobbered when a child's streams are set up.
Result<UniqueFd> above_standard(UniqueFd fd);

// Writes every byte, continuing after partial writes and EINTR. A write that takes zero
// bytes of a non-empty buffer fails with EIO, so no caller can loop forever on it.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes);

// Appends everything up to end of file to `into`, continuing after EINTR. On an error the
// bytes read so far stay in `into`.
[[nodiscard]] std::error_code read_into(int fd, std::string& into);

// Everything up to end of file.
inline Result<std::string> read_all(int fd) {
  std::string bytes;
  if (const std::error_code error = read_into(fd, bytes)) return error;
  return bytes;
}

// The calling thread's errno as an error code.
std::error_code last_error();

}  // namespace io
