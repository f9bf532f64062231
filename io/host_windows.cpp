#include "io/host.hpp"

#include "io/os.hpp"
#include "io/windows.hpp"

namespace io {

// GetModuleFileNameW tells the running executable's path whatever the first argument says.
void note_start_argument(const char*) {}

std::string own_executable_path() { return narrow(own_executable().wstring()); }

// Windows lists no descriptors in a directory; io::open_files looks at the standard
// streams and at the files the suite made to write instead.
const char* own_descriptors_directory() { return ""; }

std::size_t available_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    std::size_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return 1;
}

// The C runtime's stat tells whole seconds only; io::list_directory reads the system's times.
timespec modification_time(const struct stat& info) { return timespec{info.st_mtime, 0}; }

// The C runtime's heap returns large blocks to the system as they are freed.
void tune_allocator() {}

}  // namespace io
