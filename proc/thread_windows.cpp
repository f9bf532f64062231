#include "proc/thread.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace proc {

// Windows gives every thread the stack its executable reserves (1 MiB by default with MSVC,
// 2 MiB with MinGW-w64), more than any thread of the suite asks for, and no limit of the
// user's shrinks it: the standard thread serves, and its library sets up and tears down the
// thread's own data (thread_local objects among them) as it should. The header's id holds
// the std::thread.

namespace {

std::thread* thread_of(std::uintptr_t id) { return reinterpret_cast<std::thread*>(id); }

}  // namespace

io::Result<Thread> Thread::start(std::size_t, std::function<void()> body) {
  try {
    auto* thread = new std::thread([body = std::move(body)] { body(); });
    return Thread(reinterpret_cast<std::uintptr_t>(thread));
  } catch (const std::system_error& error) {
    return error.code();
  }
}

void Thread::join() {
  std::thread* thread = thread_of(*id_);
  thread->join();
  delete thread;
  id_.reset();
}

void Thread::detach() {
  std::thread* thread = thread_of(*id_);
  thread->detach();
  delete thread;
  id_.reset();
}

}  // namespace proc
