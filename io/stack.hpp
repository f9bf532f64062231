#pragma once
// The calling thread's stack: the return addresses of its frames, and what the system can say
// of each ("./prog(_ZN5suite4failEv+0x1c) [0x4011]" with glibc; on Windows the same form from
// DbgHelp, which names what the executable's symbols or its PDB file say, else gives the
// offset in the module).
#include <cstdlib>
#include <memory>

namespace io {

// Fills `frames` with up to `most` return addresses, the caller's first; how many.
int stack_frames(void** frames, int most);

// One line per frame of `frames`, in one allocation; null when the system names none.
using FrameLines = std::unique_ptr<char*, void (*)(void*)>;
FrameLines frame_lines(void* const* frames, int count);

}  // namespace io
