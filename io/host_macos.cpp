#include <pthread.h>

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

timespec modification_time(const struct stat& info) { return info.st_mtimespec; }

std::uint64_t thread_id() {
  std::uint64_t id = 0;
  ::pthread_threadid_np(nullptr, &id);
  return id;
}

// macOS names the calling thread only, which is the one asked for.
void name_thread(const std::string& name) { ::pthread_setname_np(name.substr(0, 15).c_str()); }

}  // namespace io
