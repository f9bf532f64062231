#pragma once
// The calling thread's stack: the return addresses of its frames, and what the system can say
// of each ("./prog(_ZN5suite4failEv+0x1c) [0x4011]" with glibc; nothing on Windows, whose
// symbols live in separate files).
#include <cstdlib>
#include <memory>

namespace io {

// Fills `frames` with up to `most` return addresses, the caller's first; how many.
int stack_frames(void** frames, int most);

// One line per frame of `frames`, in one allocation; null when the system names none.
using FrameLines = std::unique_ptr<char*, void (*)(void*)>;
FrameLines frame_lines(void* const* frames, int count);

}  // namespace io
