#include "io/host.hpp"
#include "io/host_common_posix.hpp"

namespace io {

std::string own_executable_path() { return path_from_start_argument(); }

std::size_t available_processors() { return processors_online(); }

void tune_allocator() {}

}  // namespace io
