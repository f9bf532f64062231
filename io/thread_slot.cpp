#include "io/thread_slot.hpp"

#include <pthread.h>

#include <cstdlib>

namespace io {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long));

ThreadSlotKey::ThreadSlotKey(void (*destroy)(void*)) {
  pthread_key_t key;
  // Without a key the per-thread objects could not exist at all.
  if (::pthread_key_create(&key, destroy) != 0) std::abort();
  key_ = key;
}

void* ThreadSlotKey::get() const { return ::pthread_getspecific(static_cast<pthread_key_t>(key_)); }

void ThreadSlotKey::set(void* value) const {
  if (::pthread_setspecific(static_cast<pthread_key_t>(key_), value) != 0) std::abort();
}

}  // namespace io
