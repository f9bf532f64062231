/*
 * Keeps the program's first argument in one process-wide string and resolves it to a path on
 * request, so it must be noted before the path is asked for. The processor count and the
 * environment lookup stand apart from that state.
 */
#include "io/host_common_posix.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "io/host.hpp"

namespace io {

namespace {

std::string& start_argument() {
  static std::string argument;
  return argument;
}

}  // namespace

void note_start_argument(const char* argv0) {
  // The first non-empty argument stays; later calls change nothing.
  if (argv0 != nullptr && start_argument().empty()) start_argument() = argv0;
}

std::string path_from_start_argument() {
  namespace fs = std::filesystem;
  const std::string& argument = start_argument();
  if (argument.empty()) return {};
  std::error_code ec;
  // A relative argument is resolved against the working directory at the time of this call, so a
  // change of directory since the start changes the result.
  if (argument.find('/') != std::string::npos) {
    const fs::path path = fs::canonical(argument, ec);
    return ec ? std::string() : path.string();
  }
  const char* search = std::getenv("PATH");
  std::string_view dirs = search != nullptr ? search : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const fs::path dir(std::string(dirs.substr(0, colon)));
    // "/bin::/opt" yields "/bin", then an empty entry, which stands for the current directory,
    // then "/opt".
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    const fs::path candidate = (dir.empty() ? fs::path(".") : dir) / argument;
    if (::access(candidate.c_str(), X_OK) == 0) {
      const fs::path path = fs::canonical(candidate, ec);
      if (!ec) return path.string();
    }
  }
  return {};
}

const char* own_descriptors_directory() { return "/dev/fd"; }

std::size_t processors_online() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::size_t>(online);
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

// Where the system has no secure_getenv: a program whose real and effective ids differ
// (set-user-id, set-group-id) takes nothing from the environment of whoever started it.
const char* trusted_environment_value(const char* name) {
  if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) return nullptr;
  return std::getenv(name);
}

}  // namespace io
