#pragma once
// What the suite keeps per thread: the capture sink that collects what a case prints, and
// the name that the thread's failure reports show. Both live in one thread-local context.
//
// Everything a case prints goes through print_out / print_err. While the runner has
// installed a capture sink on the case's thread, the text is appended to it; otherwise it
// is written to the process's standard output or standard error.
#include <string>
#include <string_view>
#include <vector>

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

// Lines for the person who runs the suite rather than for the case's report (a sandbox that
// stayed, processes that held vrin's outputs), which capture must never swallow. On a thread
// with a notice list installed (a case the runner runs) add_notice appends the line there,
// and the runner's main thread writes it on standard error with the case's result;
// elsewhere it is written to standard error at once, as "warning: <line>\n". A line holds no
// line feed and no final one.
void add_notice(std::string line);
// Installs `list` for the calling thread (nullptr removes it); it must outlive its installation.
void set_notice_list(std::vector<std::string>* list);

// The name the failure report shows for the calling thread: what set_current_thread_name
// gave, "main" on the thread that called mark_main_thread, "<unnamed>" otherwise. The view
// stays valid until the thread's name changes or the thread ends.
void set_current_thread_name(std::string_view name);
void mark_main_thread();
std::string_view current_thread_name();

}  // namespace suite
