#pragma once
// What io/host_posix.cpp, io/host_macos.cpp and io/host_freebsd.cpp share.
#include <cstddef>
#include <string>

namespace io {

// The noted first argument made a path: as it is when it holds a slash, else found in PATH;
// links followed. Empty when nothing was noted or found.
std::string path_from_start_argument();

// The processors online, at least 1.
std::size_t processors_online();

}  // namespace io
