#pragma once
// One object per thread, made on its first use on that thread and destroyed when the thread
// ends: what a thread_local object does, through the system's own per-thread storage
// (pthread keys, Windows' fiber-local storage). MinGW-w64's runtime cannot be trusted to run
// thread_local destructors when several threads have used the object; this can.
#include <utility>

namespace io {

// The untyped slot: `destroy` gets each thread's non-null value when that thread ends.
class ThreadSlotKey {
 public:
  explicit ThreadSlotKey(void (*destroy)(void*));
  ThreadSlotKey(const ThreadSlotKey&) = delete;
  ThreadSlotKey& operator=(const ThreadSlotKey&) = delete;
  void* get() const;
  void set(void* value) const;

 private:
  unsigned long key_ = 0;
};

// Meant for objects of static storage duration, never destroyed themselves.
template <typename T>
class ThreadSlot {
 public:
  ThreadSlot() : key_([](void* value) { delete static_cast<T*>(value); }) {}
  T& get() {
    if (void* value = key_.get()) return *static_cast<T*>(value);
    T* made = new T();
    key_.set(made);
    return *made;
  }

 private:
  ThreadSlotKey key_;
};

}  // namespace io
