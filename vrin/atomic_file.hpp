#pragma once
// All-or-nothing replacement of a file, for the Sentinel.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vrin {

// Replaces `target` with exactly `bytes`, so that a reader sees the old content or the new
// one, never a part: writes a uniquely named temporary file beside it (created with
// O_EXCL), then renames it over the target. On any failure the temporary file is removed
// and the target left as it was; the error is returned.
[[nodiscard]] std::error_code replace_file(const std::filesystem::path& target,
                                           std::string_view bytes);

}  // namespace vrin
