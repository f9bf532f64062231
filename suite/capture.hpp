#pragma once
// Everything a case prints goes through print_out / print_err. While the runner has
// installed a capture sink on the case's thread, the text is appended to it; otherwise it
// is written to the process's standard output or standard error.
#include <mutex>
#include <string>
#include <string_view>

namespace suite {

class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  // A copy of everything appended so far.
  std::string snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

// Installs `sink` for the calling thread (nullptr removes it). The buffer must outlive
// its installation.
void set_capture_sink(CaptureBuffer* sink);
CaptureBuffer* capture_sink();

// Writes `bytes` to the calling thread's sink, or with one write call (retried on partial
// writes) to file descriptor 1 or 2. Errors are ignored.
void print_out(std::string_view bytes);
void print_err(std::string_view bytes);

}  // namespace suite
