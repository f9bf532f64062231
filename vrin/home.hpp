#pragma once
// Where vrin keeps its state and which version it is: the environment it is given and
// the layout under the product home.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "io/fd.hpp"
#include "io/result.hpp"

namespace vrin {

// The version this program was built as.
inline constexpr std::string_view BUILT_VERSION = VRIN_VERSION;

// The Sentinel's file name, directly in the product home.
inline constexpr std::string_view SENTINEL_FILE = "last-seen-version.json";

// The product home, from ZOR_HOME; absent when it is unset or empty (an empty path means
// nothing, so it counts as a missing one, here and for the other variables).
std::optional<std::filesystem::path> product_home();

// The running version: ZOR_OVERRIDE_PKG_VERSION when set and not empty, else
// BUILT_VERSION. Not validated here.
std::string current_version_text();

// Where the changelog lies: REZAZU_PLUGIN_ROOT, else ZOR_HOME, joined with "CHANGELOG.md".
std::optional<std::filesystem::path> changelog_path();

// The Sentinel's content for `version`: {"version":"<version>"}, compact, no line feed.
std::string sentinel_json(std::string_view version);

// An exclusive advisory lock (flock) on the descriptor of the directory `home` itself, so it
// adds no file that anyone could notice. The lock lasts as long as the returned descriptor
// stays open and ends with the process at the latest. Waits at most `patience` for another
// holder, then fails with timed_out; a home that cannot be opened fails with that error.
io::Result<io::UniqueFd> lock_home(const std::filesystem::path& home,
                                   std::chrono::milliseconds patience);

// How long a command that reads or writes the Sentinel waits for another run on the same
// home before it gives up: long enough for any number of runs that each hold the lock for
// a moment, short enough that the host's stop never hangs on a holder that is stuck. A
// whole number of seconds, as the message about it says.
inline constexpr std::chrono::seconds LOCK_PATIENCE{2};

// The line a command prints when another run held `home` for all of LOCK_PATIENCE:
// "vrin COMMAND: another run held HOME for 2 seconds; CONSEQUENCE\n".
std::string lock_timeout_message(std::string_view command, const std::filesystem::path& home,
                                 std::string_view consequence);

// Writes `bytes` to the standard stream `fd` and drops any failure: a message that standard
// error cannot take has nowhere else to go. Output whose delivery matters is written with
// io::write_all and checked.
void print(int fd, std::string_view bytes);

// `text` made safe to show in a one-line message: at most `limit` bytes (cut on a UTF-8
// character boundary, then "..."), control characters as '?'.
std::string shorten_for_message(std::string_view text, std::size_t limit = 64);

}  // namespace vrin
