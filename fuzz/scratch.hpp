#pragma once
// Where a fuzz target that writes files works: TMPDIR when it is set (fuzz/run_all.sh gives
// each target a directory of its own, in shared memory when there is some), else shared
// memory when there is some, else the system's temporary directory. Every run of such a
// target writes and removes small files, which on a disk costs many times the rest of a run.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fuzz {

inline std::filesystem::path scratch_root() {
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

}  // namespace fuzz
