#include "suite/env_lock.hpp"

#include <exception>

namespace suite {

EnvLock ENV_LOCK;

EnvLock::Token EnvLock::take() {
  // A plain mutex has no poisoned state; the failed-holder mark lives beside it and no
  // taker looks at it, so a failed case never blocks or fails the cases after it.
  mutex_.lock();
  return Token(*this);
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
