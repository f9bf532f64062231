#include "suite/capture.hpp"

#include <unistd.h>

#include <cerrno>

namespace suite {

namespace {

// Per thread, so each case's worker collects only what that case prints.
thread_local CaptureBuffer* current_sink = nullptr;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // output errors are ignored: printing never fails a case
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
  const std::lock_guard<std::mutex> hold(mutex_);
  bytes_.append(bytes);
}

std::string CaptureBuffer::snapshot() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return bytes_;
}

void set_capture_sink(CaptureBuffer* sink) { current_sink = sink; }

CaptureBuffer* capture_sink() { return current_sink; }

void print_out(std::string_view bytes) {
  if (current_sink != nullptr) {
    current_sink->append(bytes);
  } else {
    write_all(STDOUT_FILENO, bytes);
  }
}

void print_err(std::string_view bytes) {
  if (current_sink != nullptr) {
    current_sink->append(bytes);
  } else {
    write_all(STDERR_FILENO, bytes);
  }
}

}  // namespace suite
