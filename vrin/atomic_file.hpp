#pragma once
// Whole-file reads and all-or-nothing replacement, for the Sentinel and the files around it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vrin {

// Replaces `target` with exactly `bytes`, so that a reader sees the old content or the new
// one, never a part: writes a uniquely named temporary file beside it (created with
// O_EXCL), then renames it over the target. On any failure the temporary file is removed
// and the target left as it was; the error is returned.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& target,
                                           std::string_view bytes);

// The whole content of the regular file at `path`, or absent when it is missing, is not a
// regular file, or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Everything readable from the open descriptor `fd` up to end of file; a read error ends
// reading with what came before it.
std::string read_all(int fd);

// Writes all of `bytes` to `fd`; false when a write fails.
bool write_all(int fd, std::string_view bytes);

}  // namespace vrin
