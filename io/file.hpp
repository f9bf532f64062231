#pragma once
// Whole-file reads with a bound on what they hold, and reads at an offset (the spool's).
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "io/fd.hpp"
#include "io/result.hpp"

namespace io {

// The first `limit` bytes of the regular file at `path`, and whether more follow. A missing
// file is no_such_file_or_directory, so callers can tell "absent" from "there but
// unreadable"; anything that is not a regular file (a directory, a FIFO) is an error too,
// and opening never blocks on a FIFO planted at the path. Reads at most `limit` + 1 bytes
// and holds at most that much memory, however large the file.
struct FilePrefix {
  std::string bytes;
  bool cut = false;  // the file holds more than `limit` bytes
};
Result<FilePrefix> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// Reads without a bound: as much as the file holds.
inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// The whole content of the regular file at `path`, as read_file_prefix reads it; a file of
// more than `limit` bytes is file_too_large.
inline Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit = NO_LIMIT) {
  Result<FilePrefix> prefix = read_file_prefix(path, limit);
  if (!prefix) return prefix.error();
  if (prefix->cut) return std::make_error_code(std::errc::file_too_large);
  return std::move(prefix->bytes);
}

// Reads `count` bytes of `fd` from offset `at` into `into`, leaving the file's offset alone.
// An end of file before `count` bytes is io_error: the caller counted bytes that are not there.
[[nodiscard]] std::error_code read_exactly_at(int fd, std::size_t at, char* into, std::size_t count);

}  // namespace io
