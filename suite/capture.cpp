#include "suite/capture.hpp"

#include <pthread.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "io/fd.hpp"

namespace suite {

namespace {

// Per thread, so each case's worker collects only what that case prints and reports under
// its own name.
struct ThreadContext {
  CaptureBuffer* sink = nullptr;
  std::optional<std::string> name;  // absent: the thread was never named
};

thread_local ThreadContext this_thread;

void print_to(int fd, std::string_view bytes) {
  if (this_thread.sink != nullptr) {
    this_thread.sink->append(bytes);
    return;
  }
  // Output errors are ignored: printing never fails a case.
  static_cast<void>(io::write_all(fd, bytes));
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) { bytes_.append(bytes); }

std::size_t CaptureBuffer::size() const { return bytes_.size(); }

io::Spool CaptureBuffer::take() { return std::exchange(bytes_, io::Spool()); }

void set_capture_sink(CaptureBuffer* sink) { this_thread.sink = sink; }

CaptureBuffer* capture_sink() { return this_thread.sink; }

void print_out(std::string_view bytes) { print_to(STDOUT_FILENO, bytes); }

void print_err(std::string_view bytes) { print_to(STDERR_FILENO, bytes); }

void set_current_thread_name(std::string_view name) {
  this_thread.name.emplace(name);
  // Also visible to debuggers and ps, which allow 15 bytes.
  const std::string short_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), short_name.c_str());
}

void mark_main_thread() { this_thread.name.emplace("main"); }

std::string_view current_thread_name() { return this_thread.name ? std::string_view(*this_thread.name) : "<unnamed>"; }

}  // namespace suite
