#pragma once
// Lines for the person who runs the suite rather than for a case's report (a sandbox that
// stayed, processes that held vrin's outputs), which capture must never swallow. On a thread
// with a notice list installed (a case the runner runs) add_notice appends the line there,
// and the runner's main thread hands it to its channel to standard error with the case's
// result; elsewhere (the sweep before the first case, the clean-up after an early end, on
// any thread) it goes at once to the receiver installed for the process, the same channel.
// A process that installs none (a unit test of a lower room) drops such lines. A line has no
// final line feed; it may hold any bytes: the receiver makes it one line.
#include <string>
#include <string_view>
#include <vector>

namespace io {

void add_notice(std::string line);
// Installs `list` for the calling thread (nullptr removes it); it must outlive its installation.
void set_notice_list(std::vector<std::string>* list);

// Where the lines raised on a thread without a list go. receive() is called on the thread
// that raised the line, one call at a time.
class NoticeReceiver {
 public:
  virtual void receive(std::string_view line) = 0;

 protected:
  ~NoticeReceiver() = default;
};

// Installs `receiver` for every thread (nullptr removes it) and returns the one it
// replaces; it waits for a receive() in progress. `receiver` must outlive its installation.
NoticeReceiver* set_notice_receiver(NoticeReceiver* receiver);

}  // namespace io
