#include "io/stack.hpp"

#include <execinfo.h>

#include <algorithm>
#include <vector>

namespace io {

int stack_frames(void** frames, int most) {
  // This function's own frame is taken too, and dropped: the first is the caller's.
  std::vector<void*> all(static_cast<std::size_t>(most) + 1);
  const int count = ::backtrace(all.data(), most + 1);
  if (count <= 1) return 0;
  std::copy(all.begin() + 1, all.begin() + count, frames);
  return count - 1;
}

FrameLines frame_lines(void* const* frames, int count) {
  return FrameLines(::backtrace_symbols(frames, count), std::free);
}

}  // namespace io
