// macOS: the executable's path from dyld. Written against <mach-o/dyld.h>; not built on this
// project's CI.
#include <mach-o/dyld.h>

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "io/host.hpp"
#include "io/host_common_posix.hpp"

namespace io {

std::string own_executable_path() {
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) return path_from_start_argument();
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::canonical(buffer.data(), ec);
  return ec ? path_from_start_argument() : path.string();
}

std::size_t available_processors() { return processors_online(); }

void tune_allocator() {}

}  // namespace io
