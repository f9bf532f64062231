#pragma once
// ENV_LOCK: the process-wide lock that every case body takes first and releases last, so
// that bodies run one at a time whatever the number of worker threads.
#include <atomic>
#include <mutex>

namespace suite {

// A mutual-exclusion lock with a failed-holder mark: a token released while its holder is
// unwinding from a failure sets the mark, which is never cleared. Every taker ignores the
// mark and proceeds; failed_holder_mark() only lets the mark be observed.
class EnvLock {
 public:
  class Token {
   public:
    Token(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    Token& operator=(Token&&) = delete;
    ~Token();

   private:
    friend class EnvLock;
    explicit Token(EnvLock& lock);
    EnvLock* lock_;
    int uncaught_at_take_;
  };

  // Constant-initialised where the standard library's mutex allows it (not with MinGW-w64's
  // threads, whose mutex starts through a static initialiser, before main all the same).
  EnvLock() = default;
  // Blocks until the lock is free; never fails, whatever the mark says.
  [[nodiscard]] Token take();
  bool failed_holder_mark() const { return failed_holder_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_holder_{false};
};

extern EnvLock ENV_LOCK;

}  // namespace suite
