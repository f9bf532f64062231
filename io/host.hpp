#pragma once
// What the running process asks of its host, one implementation per platform
// (io/host_linux.cpp, io/host_macos.cpp, io/host_freebsd.cpp, io/host_posix.cpp).
#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <string>

namespace io {

// Notes the program's first argument as it was started, for systems that cannot tell the
// running executable otherwise. Call it once, early; elsewhere it changes nothing.
void note_start_argument(const char* argv0);

// The running executable's own path with links followed (Linux: /proc/self/exe; macOS:
// _NSGetExecutablePath; FreeBSD: sysctl KERN_PROC_PATHNAME; elsewhere the noted first
// argument, searched in PATH when it holds no slash), or empty when none can be told.
std::string own_executable_path();

// The directory that lists this process's open descriptors: /proc/self/fd on Linux, /dev/fd
// elsewhere.
const char* own_descriptors_directory();

// The value of the variable `name` in this process's environment, or null; none for a
// program running with raised privileges (set-user-id or set-group-id), which must not take
// paths from whoever started it.
const char* trusted_environment_value(const char* name);

// The modification time of what `info` describes (st_mtim; st_mtimespec on macOS).
timespec modification_time(const struct stat& info);

// The processors this process may run on (its affinity where the system tells), at least 1.
std::size_t available_processors();

// Makes blocks of a MiB and more go back to the system when freed, where the allocator
// would otherwise keep them; nothing where it cannot be told so.
void tune_allocator();

}  // namespace io
