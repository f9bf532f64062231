#pragma once
// Whole-file reads and all-or-nothing replacement, for the Sentinel and the files around it.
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

// The whole content of the regular file at `path`. A missing file is
// no_such_file_or_directory, so callers can tell "absent" from "there but unreadable";
// anything that is not a regular file (a directory, a FIFO) is an error too, and opening
// never blocks on a FIFO planted at the path.
io::Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vrin
