#pragma once
// The run's one channel to the user's standard error for what is not an error: the notices
// of the cases after their results, the notes of the run (the stand-in under test, how to
// keep the sandboxes of failed cases) and the lines raised outside any case (io::add_notice:
// the sweep, the clean-up after an early end, on any thread). Every line is built by
// notice_line, so each is one line whatever bytes it names.
#include <mutex>
#include <string>
#include <string_view>

#include "io/notice.hpp"
#include "runner/output.hpp"

namespace runner {

// "KIND: BODY\n", the body with text::append_line_escaped: a line feed or another control
// character in it (a path under a TMPDIR that holds one) is shown escaped ("\n"), never raw.
std::string notice_line(std::string_view kind, std::string_view body);

class NoticeSink final : public io::NoticeReceiver {
 public:
  // Writes to `target`; to standard error when null.
  explicit NoticeSink(Output* target = nullptr) : target_(target != nullptr ? *target : standard_error_) {}

  void warning(std::string_view body) { write("warning", body); }
  void note(std::string_view body) { write("note", body); }
  // A notice a case raised: "warning: CASE: LINE".
  void case_warning(std::string_view name, std::string_view line);
  void receive(std::string_view line) override { warning(line); }

 private:
  // One write per line, one line at a time; there is nothing to tell the user if standard
  // error itself is gone.
  void write(std::string_view kind, std::string_view body);

  FdOutput standard_error_{2};
  Output& target_;
  std::mutex mutex_;
};

// Makes `sink` the process's receiver of io::add_notice for the scope's lifetime, then puts
// back the one it replaced.
class NoticeSinkScope {
 public:
  explicit NoticeSinkScope(NoticeSink& sink) : previous_(io::set_notice_receiver(&sink)) {}
  ~NoticeSinkScope() { io::set_notice_receiver(previous_); }
  NoticeSinkScope(const NoticeSinkScope&) = delete;
  NoticeSinkScope& operator=(const NoticeSinkScope&) = delete;

 private:
  io::NoticeReceiver* previous_;
};

}  // namespace runner
