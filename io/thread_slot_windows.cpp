#include "io/thread_slot.hpp"

#include <cstdlib>

#include "io/windows.hpp"

namespace io {

// Fiber-local storage: its callback runs for each thread's value when the thread ends.
ThreadSlotKey::ThreadSlotKey(void (*destroy)(void*)) {
  const DWORD key = ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(reinterpret_cast<void*>(destroy)));
  if (key == FLS_OUT_OF_INDEXES) std::abort();
  key_ = key;
}

void* ThreadSlotKey::get() const { return ::FlsGetValue(static_cast<DWORD>(key_)); }

void ThreadSlotKey::set(void* value) const {
  if (!::FlsSetValue(static_cast<DWORD>(key_), value)) std::abort();
}

}  // namespace io
