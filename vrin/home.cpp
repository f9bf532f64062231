/*
 * Resolves the home, version and changelog path from the environment, asking for the variables
 * again on each call, and gives the commands a shared directory lock and message helpers.
 * lock_home hands its open descriptor to the caller, who must keep it for as long as the home is
 * in use.
 */
#include "vrin/home.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "io/os.hpp"
#include "text/json.hpp"
#include "text/render.hpp"

namespace vrin {

namespace {

std::optional<std::string> env_value(const char* name) {
  std::optional<std::string> value = io::env_value(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::filesystem::path> product_home() {
  if (auto home = env_value("ZOR_HOME")) return io::utf8_path(*home);
  return std::nullopt;
}

std::string current_version_text() {
  if (auto version = env_value("ZOR_OVERRIDE_PKG_VERSION")) return *version;
  return std::string(BUILT_VERSION);
}

std::optional<std::filesystem::path> changelog_path() {
  std::optional<std::string> root = env_value("REZAZU_PLUGIN_ROOT");
  if (!root) root = env_value("ZOR_HOME");
  if (!root) return std::nullopt;
  return io::utf8_path(*root) / "CHANGELOG.md";
}

std::string sentinel_json(std::string_view version) {
  // Going through the JSON writer escapes a quote or backslash in a version that nobody has
  // validated.
  return text::json::to_compact(text::json::Value(text::json::Object{{"version", version}}));
}

io::Result<io::UniqueFd> lock_home(const std::filesystem::path& home,
                                   std::chrono::milliseconds patience) {
  io::Result<io::UniqueFd> dir = io::open_directory_lock(home);
  if (!dir) return dir.error();
  // flock cannot time out by itself: try without blocking and back off between tries. The
  // holder needs well under a millisecond, so short naps keep waiting runs close behind it.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + patience;
  std::chrono::microseconds nap{100};
  for (;;) {
    const std::error_code locked = io::try_lock(dir->get());
    if (!locked) return dir;
    // Only a lock held elsewhere is worth another try; other errors return at once, and `dir`
    // closes the descriptor.
    if (locked != std::errc::resource_unavailable_try_again) return locked;
    const Clock::time_point now = Clock::now();
    // Checked after a try, so even zero patience gets one attempt.
    if (now >= deadline) return std::make_error_code(std::errc::timed_out);
    // Clipping the nap to the time left puts the last try close to the deadline.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(nap, deadline - now));
    // Naps run 100, 200, 400, 800, 1600 and then 2000 microseconds.
    nap = std::min(nap * 2, std::chrono::microseconds{2000});
  }
}

std::string lock_timeout_message(std::string_view command, const std::filesystem::path& home,
                                 std::string_view consequence) {
  // count() is in the unit of LOCK_PATIENCE, so the word "seconds" holds only while that constant
  // is in seconds.
  return text::render("vrin {}: another run held {} for {} seconds; {}\n", command, io::path_text(home),
                      LOCK_PATIENCE.count(), consequence);
}

void print(int fd, std::string_view bytes) { static_cast<void>(io::write_all(fd, bytes)); }

std::string shorten_for_message(std::string_view text, std::size_t limit) {
  bool cut = false;
  if (text.size() > limit) {
    // text[end] is the first byte dropped, in range because the text is longer than `limit`. With
    // limit 4 and "abcé" (5 bytes), text[4] is a continuation byte, so `end` becomes 3 and
    // "abc..." results.
    std::size_t end = limit;
    // Back up over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  std::string out;
  out.reserve(text.size() + 3);
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and turn into '?', breaking UTF-8
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  if (cut) out += "...";
  return out;
}

}  // namespace vrin
