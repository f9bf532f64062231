#include "suite/capture.hpp"

#include <optional>
#include <utility>

#include "io/fd.hpp"
#include "io/os.hpp"
#include "io/thread_slot.hpp"

namespace suite {

namespace {

// Per thread, so each case's worker collects only what that case prints and reports under
// its own name.
struct ThreadContext {
  CaptureBuffer* sink = nullptr;
  std::optional<std::string> name;  // absent: the thread was never named
};

io::ThreadSlot<ThreadContext> contexts;

void print_to(int fd, std::string_view bytes) {
  if (contexts.get().sink != nullptr) {
    contexts.get().sink->append(bytes);
    return;
  }
  // Output errors are ignored: printing never fails a case.
  static_cast<void>(io::write_all(fd, bytes));
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) { bytes_.append(bytes); }

std::size_t CaptureBuffer::size() const { return bytes_.size(); }

io::Spool CaptureBuffer::take() { return std::exchange(bytes_, io::Spool()); }

void set_capture_sink(CaptureBuffer* sink) { contexts.get().sink = sink; }

CaptureBuffer* capture_sink() { return contexts.get().sink; }

void print_out(std::string_view bytes) { print_to(io::STANDARD_OUTPUT, bytes); }

void print_err(std::string_view bytes) { print_to(io::STANDARD_ERROR, bytes); }

void set_current_thread_name(std::string_view name) {
  contexts.get().name.emplace(name);
  // Also visible to debuggers and ps, which allow 15 bytes.
  io::name_thread(std::string(name));
}

void mark_main_thread() { contexts.get().name.emplace("main"); }

std::string_view current_thread_name() { return contexts.get().name ? std::string_view(*contexts.get().name) : "<unnamed>"; }

}  // namespace suite
