#include <pthread.h>
#include <pthread_np.h>

// FreeBSD: the executable's path from sysctl KERN_PROC_PATHNAME. Written against sysctl(3);
// not built on this project's CI.
#include <sys/types.h>
#include <sys/sysctl.h>

#include <string>

#include "io/host.hpp"
#include "io/host_common_posix.hpp"

namespace io {

std::string own_executable_path() {
  int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  std::string path(4096, '\0');
  std::size_t size = path.size();
  if (::sysctl(query, 4, path.data(), &size, nullptr, 0) != 0 || size == 0) return path_from_start_argument();
  path.resize(size - 1);  // the count includes the final NUL
  return path;
}

std::size_t available_processors() { return processors_online(); }

void tune_allocator() {}

timespec modification_time(const struct stat& info) { return info.st_mtim; }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::pthread_getthreadid_np()); }

void name_thread(const std::string& name) { ::pthread_set_name_np(::pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace io
