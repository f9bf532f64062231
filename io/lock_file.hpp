#pragma once
// Lock files: a file whose lock tells other processes that what it stands for is live. The
// lock goes when its descriptor is closed, or when the process ends in any way.
#include <filesystem>
#include <string_view>

#include "io/fd.hpp"
#include "io/result.hpp"

namespace io {

// Makes the lock file `path` (an entry already there, a link included, is file_exists;
// 0600 on POSIX systems), takes its exclusive lock, waiting for a process that opened it
// meanwhile, and writes `record` into it. Held open for reading only where the system allows
// (a file open for writing keeps its file system from being made read-only). On an error
// the file is removed again.
Result<UniqueFd> make_lock_file(const std::filesystem::path& path, std::string_view record);

// Opens the existing lock file `path` (no link followed) for reading and takes its lock
// without waiting: resource_unavailable_try_again while a live process holds it. Its record
// is read through the descriptor.
Result<UniqueFd> take_lock_file(const std::filesystem::path& path);

}  // namespace io
