#pragma once
// render("a {} b {}", x, y): the message templates of the suite, with each {} replaced by
// the plain form of the next argument (texts verbatim, integers in decimal). A template
// with fewer {} than arguments ignores the rest; one with more leaves the extra {} as is.
#include <concepts>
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

// Copies the template up to the next {} into `out`, advances `pos` past it and returns
// true; returns false (having copied the rest) when no {} remains.
inline bool copy_to_hole(std::string& out, std::string_view tmpl, std::size_t& pos) {
  const std::size_t hole = tmpl.find("{}", pos);
  if (hole == std::string_view::npos) {
    out.append(tmpl.substr(pos));
    pos = tmpl.size();
    return false;
  }
  out.append(tmpl.substr(pos, hole - pos));
  pos = hole + 2;
  return true;
}
}  // namespace detail

template <typename... Args>
std::string render(std::string_view tmpl, const Args&... args) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t pos = 0;
  [[maybe_unused]] auto one = [&](const auto& arg) {
    if (pos < tmpl.size() && detail::copy_to_hole(out, tmpl, pos)) detail::append_plain(out, arg);
  };
  (one(args), ...);
  if (pos < tmpl.size()) out.append(tmpl.substr(pos));
  return out;
}

}  // namespace text
