#pragma once
// What the suite keeps per thread: the capture sink that collects what a case prints, and
// the name that the thread's failure reports show. Both live in one thread-local context.
//
// Everything a case prints goes through print_out / print_err. While the runner has
// installed a capture sink on the case's thread, the text is appended to it; otherwise it
// is written to the process's standard output or standard error.
#include <string>
#include <string_view>

#include "io/spool.hpp"

namespace suite {

// What a case printed, in a spool: a failure that quotes megabytes of vrin's output costs
// disk, not memory. A failure message may quote invalid UTF-8 as it is; every reader of a
// capture shows it decoded, with U+FFFD for each invalid sequence. One thread uses it: the
// case's thread appends while the buffer is its sink, and takes the bytes once it is not.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  std::size_t size() const;
  // Everything appended so far, moved out; the buffer is left empty.
  io::Spool take();
  // Everything appended so far, left in place.
  const io::Spool& bytes() const { return bytes_; }

 private:
  io::Spool bytes_;
};

// Installs `sink` for the calling thread (nullptr removes it). The buffer must outlive
// its installation.
void set_capture_sink(CaptureBuffer* sink);
CaptureBuffer* capture_sink();

// Writes `bytes` to the calling thread's sink, or to file descriptor 1 or 2 (continuing
// after partial writes). Output errors are ignored: printing never fails a case.
void print_out(std::string_view bytes);
void print_err(std::string_view bytes);


// The name the failure report shows for the calling thread: what set_current_thread_name
// gave, "main" on the thread that called mark_main_thread, "<unnamed>" otherwise. The view
// stays valid until the thread's name changes or the thread ends.
void set_current_thread_name(std::string_view name);
void mark_main_thread();
std::string_view current_thread_name();

}  // namespace suite
