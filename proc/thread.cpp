/*
 * Runs a function on a POSIX thread with a chosen stack size. The body passes from starter to
 * thread on the heap, and the id is held until a join, detach or move empties it.
 */
#include "proc/thread.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace proc {

namespace {

// The new thread owns its body: the starter may be gone before it runs.
void* run_body(void* argument) noexcept {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

io::Result<Thread> Thread::start(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes)) return std::error_code(error, std::generic_category());
  // Below the minimum, pthread_attr_setstacksize refuses; the minimum it is, then.
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  int error = ::pthread_attr_setstacksize(&attributes, stack_size < minimum ? minimum : stack_size);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t id{};
  // Ownership stays here until the thread exists, so a failure on either call still frees the
  // body.
  if (error == 0) error = ::pthread_create(&id, &attributes, run_body, owned.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return std::error_code(error, std::generic_category());
  owned.release();  // the thread's now
  return Thread(id);
}

// The source is left empty, so its destructor does not terminate.
Thread::Thread(Thread&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Overwriting the id would lose a thread nobody could join any more.
    if (joinable()) std::terminate();
    id_ = std::exchange(other.id_, std::nullopt);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) std::terminate();
}

void Thread::join() {
  ::pthread_join(*id_, nullptr);
  id_.reset();
}

void Thread::detach() {
  ::pthread_detach(*id_);
  // Emptied, or the destructor would still find it joinable and terminate.
  id_.reset();
}

}  // namespace proc
