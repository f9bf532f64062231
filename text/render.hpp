#pragma once
// render("a {} b {}", x, y): the message templates of the suite, with each {} replaced by
// the plain form of the next argument (texts verbatim, integers in decimal). A template
// with fewer {} than arguments ignores the rest; one with more leaves the extra {} as is.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace text {

namespace detail {
inline void append_plain(std::string& out, std::string_view s) { out += s; }
inline void append_plain(std::string& out, const std::string& s) { out += s; }
inline void append_plain(std::string& out, const char* s) { out += s; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_plain(std::string& out, T v) {
  out += std::to_string(v);
}

// The template's text from `pos` up to the next {}, with `pos` moved past the {}; nothing
// (and `pos` unchanged) when no {} remains.
inline std::optional<std::string_view> text_to_hole(std::string_view tmpl, std::size_t& pos) {
  const std::size_t hole = tmpl.find("{}", pos);
  if (hole == std::string_view::npos) return std::nullopt;
  const std::string_view text = tmpl.substr(pos, hole - pos);
  pos = hole + 2;
  return text;
}
}  // namespace detail

template <typename... Args>
std::string render(std::string_view tmpl, const Args&... args) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t pos = 0;
  bool holes_left = true;
  [[maybe_unused]] auto one = [&](const auto& arg) {
    const std::optional<std::string_view> text = holes_left ? detail::text_to_hole(tmpl, pos) : std::nullopt;
    holes_left = text.has_value();
    if (!holes_left) return;
    out += *text;
    detail::append_plain(out, arg);
  };
  (one(args), ...);
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace text
