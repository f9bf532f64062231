#pragma once
// Whole-file reads and all-or-nothing replacement, for the Sentinel and the files around it.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "io/result.hpp"

namespace vrin {

// Replaces `target` with exactly `bytes`, so that a reader sees the old content or the new
// one, never a part: writes a uniquely named temporary file beside it (created with
// O_EXCL), then renames it over the target. On any failure the temporary file is removed
// and the target left as it was; the error is returned.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& target,
                                           std::string_view bytes);

// The first `limit` bytes of the regular file at `path`, and whether more follow. A missing
// file is no_such_file_or_directory, so callers can tell "absent" from "there but
// unreadable"; anything that is not a regular file (a directory, a FIFO) is an error too,
// and opening never blocks on a FIFO planted at the path. Reads at most `limit` + 1 bytes
// and holds at most that much memory, however large the file.
struct FilePrefix {
  std::string bytes;
  bool cut = false;  // the file holds more than `limit` bytes
};
io::Result<FilePrefix> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// The whole content of the regular file at `path`, as read_file_prefix reads it; a file of
// more than `limit` bytes is file_too_large.
io::Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace vrin
