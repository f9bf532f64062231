#include "suite/env_lock.hpp"

#include <exception>

namespace suite {

namespace {

thread_local LockWaits* recorded_waits = nullptr;

}  // namespace

constinit EnvLock ENV_LOCK;

LockWaits::State LockWaits::state() const {
  const std::lock_guard hold(mutex_);
  return state_;
}

void LockWaits::begin_wait(Clock::time_point at) {
  const std::lock_guard hold(mutex_);
  state_.waiting_since = at;
}

void LockWaits::end_wait(Clock::time_point at) {
  const std::lock_guard hold(mutex_);
  if (state_.waiting_since) state_.waited += at - *state_.waiting_since;
  state_.waiting_since.reset();
  state_.held = true;
}

void LockWaits::mark_held() {
  const std::lock_guard hold(mutex_);
  state_.held = true;
}

LockWaits* record_lock_waits(LockWaits* waits) {
  LockWaits* const before = recorded_waits;
  recorded_waits = waits;
  return before;
}

EnvLock::Token EnvLock::take() {
  // A plain mutex has no poisoned state; the failed-holder mark lives beside it and no
  // taker looks at it, so a failed case never blocks or fails the cases after it.
  LockWaits* const waits = recorded_waits;
  if (waits == nullptr) {
    mutex_.lock();
    return Token(*this);
  }
  // A free lock costs no reading of the clock, so a case that never waits is timed as
  // though the lock were not there.
  if (mutex_.try_lock()) {
    waits->mark_held();
    return Token(*this);
  }
  waits->begin_wait(LockWaits::Clock::now());
  mutex_.lock();
  Token token(*this);
  waits->end_wait(LockWaits::Clock::now());
  if (waits->on_wait_over) waits->on_wait_over();
  return token;
}

EnvLock::Token::Token(EnvLock& lock) : lock_(&lock), uncaught_at_take_(std::uncaught_exceptions()) {}

EnvLock::Token::Token(Token&& other) noexcept
    : lock_(other.lock_), uncaught_at_take_(other.uncaught_at_take_) {
  other.lock_ = nullptr;
}

EnvLock::Token::~Token() {
  if (lock_ == nullptr) return;
  // Destroyed during unwinding that began after the take: the holder is failing.
  if (std::uncaught_exceptions() > uncaught_at_take_) {
    lock_->failed_holder_.store(true, std::memory_order_release);
  }
  lock_->mutex_.unlock();
}

}  // namespace suite
