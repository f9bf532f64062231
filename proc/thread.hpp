#pragma once
// Threads with a stack of the size their starter gives, whatever RLIMIT_STACK says. glibc
// gives a new thread a stack as large as RLIMIT_STACK (8 MiB when that is unlimited): under
// `ulimit -s 32` every thread would get 32 KiB, and the limit is the user's, handed on to
// vrin, not the suite's to change. Every thread the suite starts starts here.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>

#include "io/result.hpp"

namespace proc {

// One thread, joinable until it is joined or detached. Move-only; like std::thread,
// destroying one that is still joinable ends the process (std::terminate).
class Thread {
 public:
  // Starts `body` on a new thread whose stack holds `stack_size` bytes (at least
  // PTHREAD_STACK_MIN; glibc adds a guard page below it). The new thread starts with the
  // caller's signal mask, as with std::thread; an exception that leaves `body` ends the
  // process. Fails with the error of pthread_create: EAGAIN when the system has no thread
  // to spare.
  static io::Result<Thread> start(std::size_t stack_size, std::function<void()> body);

  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return id_.has_value(); }
  // Each requires joinable().
  void join();
  void detach();

 private:
  explicit Thread(pthread_t id) : id_(id) {}

  std::optional<pthread_t> id_;
};

}  // namespace proc
