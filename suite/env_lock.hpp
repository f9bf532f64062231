#pragma once
// ENV_LOCK: the process-wide lock that every case body takes first and releases last, so
// that bodies run one at a time whatever the number of worker threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace suite {

// What one thread's takes of ENV_LOCK tell whoever runs a case on it (record_lock_waits):
// how long the thread waited for the lock, whether it is waiting now, and whether it ever
// held it. Written by the taking thread, read from any thread.
class LockWaits {
 public:
  using Clock = std::chrono::steady_clock;

  struct State {
    Clock::duration waited{};                      // the waits that are over, in all
    std::optional<Clock::time_point> waiting_since;  // the wait going on, if any
    bool held = false;                             // the lock was taken at least once
    // Every wait up to `now`, the one going on included.
    Clock::duration waited_until(Clock::time_point now) const {
      return waiting_since ? waited + (now - *waiting_since) : waited;
    }
  };

  State state() const;

  // Called on the taking thread, holding the lock, each time a wait for it is over (a take
  // that found the lock free never waited). Set before the thread takes the lock; it must
  // not take ENV_LOCK itself.
  std::function<void()> on_wait_over;

 private:
  friend class EnvLock;
  void begin_wait(Clock::time_point at);
  void end_wait(Clock::time_point at);
  void mark_held();

  mutable std::mutex mutex_;
  State state_;
};

// From now on the calling thread's takes of ENV_LOCK are recorded in `waits` (null: nowhere),
// which must outlive the recording; returns the record they went to before.
LockWaits* record_lock_waits(LockWaits* waits);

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

  constexpr EnvLock() = default;
  // Blocks until the lock is free; never fails, whatever the mark says. The wait, when the
  // lock was not free, goes to the calling thread's LockWaits.
  [[nodiscard]] Token take();
  bool failed_holder_mark() const { return failed_holder_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_holder_{false};
};

extern constinit EnvLock ENV_LOCK;

}  // namespace suite
