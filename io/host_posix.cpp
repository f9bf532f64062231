#include <functional>
#include <thread>

#include "io/host.hpp"
#include "io/host_common_posix.hpp"

namespace io {

std::string own_executable_path() { return path_from_start_argument(); }

std::size_t available_processors() { return processors_online(); }

void tune_allocator() {}

timespec modification_time(const struct stat& info) { return info.st_mtim; }

// No thread id of the system's on every POSIX system: the C++ runtime's, hashed.
std::uint64_t thread_id() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

// No thread name on every POSIX system: none is given.
void name_thread(const std::string&) {}

}  // namespace io
