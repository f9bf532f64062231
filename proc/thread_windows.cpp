#include "proc/thread.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "io/windows.hpp"

namespace proc {

// The thread's handle is kept where the header keeps a thread's id.

namespace {

DWORD WINAPI run_body(void* argument) noexcept {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return 0;
}

HANDLE handle_of(std::uintptr_t id) { return reinterpret_cast<HANDLE>(id); }

}  // namespace

io::Result<Thread> Thread::start(std::size_t stack_size, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = ::CreateThread(nullptr, stack_size, run_body, owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return io::win_error();
  owned.release();  // the thread's now
  return Thread(reinterpret_cast<std::uintptr_t>(thread));
}

Thread::Thread(Thread&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) std::terminate();
    id_ = std::exchange(other.id_, std::nullopt);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) std::terminate();
}

void Thread::join() {
  ::WaitForSingleObject(handle_of(*id_), INFINITE);
  ::CloseHandle(handle_of(*id_));
  id_.reset();
}

void Thread::detach() {
  ::CloseHandle(handle_of(*id_));
  id_.reset();
}

}  // namespace proc
