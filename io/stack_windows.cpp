#include "io/stack.hpp"

#include "io/windows.hpp"

namespace io {

int stack_frames(void** frames, int most) {
  // Less this function's own frame: the first is the caller's.
  return ::CaptureStackBackTrace(1, static_cast<DWORD>(most), frames, nullptr);
}

FrameLines frame_lines(void* const*, int) { return FrameLines(nullptr, std::free); }

}  // namespace io
