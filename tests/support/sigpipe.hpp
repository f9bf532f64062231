#pragma once
// SIGPIPE's action set for one scope and given back after it (SIG_IGN: a write to a closed
// pipe is an error, not the end of this process; SIG_DFL: as a process starts). Windows has
// no such signal: there a write to a closed pipe fails as it is, and this does nothing.
#include <signal.h>

namespace test_support {

class ScopedSigpipe {
 public:
#ifdef _WIN32
  explicit ScopedSigpipe(void (*)(int)) {}
#else
  explicit ScopedSigpipe(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigaction(SIGPIPE, &action, &previous_);
  }
  ~ScopedSigpipe() { ::sigaction(SIGPIPE, &previous_, nullptr); }
#endif
  ScopedSigpipe(const ScopedSigpipe&) = delete;
  ScopedSigpipe& operator=(const ScopedSigpipe&) = delete;

#ifndef _WIN32
 private:
  struct sigaction previous_ {};
#endif
};

}  // namespace test_support
