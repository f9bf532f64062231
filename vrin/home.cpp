#include "vrin/home.hpp"

#include <cstdlib>

#include "text/json.hpp"

namespace vrin {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> product_home() {
  if (auto home = env_value("ZOR_HOME")) return std::filesystem::path(*home);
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
  return std::filesystem::path(*root) / "CHANGELOG.md";
}

std::string sentinel_json(std::string_view version) {
  return text::json::to_compact(text::json::Value(text::json::Object{{"version", version}}));
}

std::string shorten_for_message(std::string_view text, std::size_t limit) {
  bool cut = false;
  if (text.size() > limit) {
    std::size_t end = limit;
    // Back up over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  std::string out;
  out.reserve(text.size() + 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  if (cut) out += "...";
  return out;
}

}  // namespace vrin
