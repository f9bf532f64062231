#include "io/notice.hpp"

#include <unistd.h>

#include <utility>

#include "io/fd.hpp"

namespace io {

namespace {

// Per thread, so each case's notices go out with that case's result.
thread_local std::vector<std::string>* notices = nullptr;

}  // namespace

void add_notice(std::string line) {
  if (notices != nullptr) {
    notices->push_back(std::move(line));
    return;
  }
  // Nothing is left to tell the user if standard error itself is gone.
  static_cast<void>(write_all(STDERR_FILENO, "warning: " + line + "\n"));
}

void set_notice_list(std::vector<std::string>* list) { notices = list; }

}  // namespace io
