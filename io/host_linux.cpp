#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "io/host.hpp"

namespace io {

void note_start_argument(const char*) {}

std::string own_executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

const char* own_descriptors_directory() { return "/proc/self/fd"; }

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void tune_allocator() {
  // Without a fixed threshold the allocator raises it after the first such block is freed,
  // and the next ones (vrin's outputs of up to 16 MiB each, their decoded text) stay in the
  // heap's resident pages once freed.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

timespec modification_time(const struct stat& info) { return info.st_mtim; }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::gettid()); }

void name_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

const char* trusted_environment_value(const char* name) { return ::secure_getenv(name); }

}  // namespace io
