#include "io/program_image.hpp"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace io {

namespace {

// The page-aligned range from the first to the end of the last read-only loaded segment of
// one object; the segments of an executable lie next to one another.
struct Range {
  std::uintptr_t begin = UINTPTR_MAX;
  std::uintptr_t end = 0;
};

int read_only_segments(dl_phdr_info* info, std::size_t, void* out) {
  Range& range = *static_cast<Range*>(out);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (begin < range.begin) range.begin = begin;
    if (begin + segment.p_memsz > range.end) range.end = begin + segment.p_memsz;
  }
  // The executable comes first; its libraries are shared and mostly unused by a short run.
  return 1;
}

}  // namespace

bool map_program_image() {
#ifdef MADV_POPULATE_READ
  Range range;
  ::dl_iterate_phdr(read_only_segments, &range);
  if (range.end <= range.begin) return false;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = range.begin & ~(page - 1);
  return ::madvise(reinterpret_cast<void*>(begin), range.end - begin, MADV_POPULATE_READ) == 0;
#else
  return false;
#endif
}

}  // namespace io
