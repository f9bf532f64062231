#pragma once
// render("a {} b {}", x, y): the message templates of the suite, with each {} replaced by
// the plain form of the next argument (texts verbatim, integers in decimal). A template
// with fewer {} than arguments ignores the rest; one with more leaves the extra {} as is.
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace text {

// The plain form of one inserted value: a text is viewed where it lies, never copied; an
// integer is written in decimal into storage of the value's own. A text's value lives as
// long as the text.
class Plain {
 public:
  Plain(std::string_view text) : text_(text) {}
  Plain(const std::string& text) : text_(text) {}
  Plain(const char* text) : text_(text) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Plain(T value) {
    // Widened first, as std::to_string would: every integer type gives its decimal form.
    const auto end = std::signed_integral<T> ? std::to_chars(digits_.data(), digits_.data() + digits_.size(),
                                                             static_cast<long long>(value))
                                             : std::to_chars(digits_.data(), digits_.data() + digits_.size(),
                                                             static_cast<unsigned long long>(value));
    digits_size_ = static_cast<std::size_t>(end.ptr - digits_.data());
  }

  std::string_view view() const { return digits_size_ != 0 ? std::string_view(digits_.data(), digits_size_) : text_; }

 private:
  std::string_view text_;
  std::array<char, 24> digits_{};  // a sign and twenty digits at most
  std::size_t digits_size_ = 0;
};

// Calls `visit(std::string_view)` on the pieces of `tmpl` with each {} replaced by the next
// of `values`, in order: the template's texts and the values' views, which joined make the
// rendered text. Nothing is copied.
template <typename Visit>
void for_each_rendered_piece(std::string_view tmpl, std::span<const Plain> values, Visit&& visit) {
  std::size_t pos = 0;
  for (const Plain& value : values) {
    const std::size_t hole = tmpl.find("{}", pos);
    if (hole == std::string_view::npos) break;
    visit(tmpl.substr(pos, hole - pos));
    visit(value.view());
    pos = hole + 2;
  }
  visit(tmpl.substr(pos));
}

template <typename... Args>
std::string render(std::string_view tmpl, const Args&... args) {
  const std::array<Plain, sizeof...(Args)> values{Plain(args)...};
  std::string out;
  out.reserve(tmpl.size() + 64);
  for_each_rendered_piece(tmpl, values, [&](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace text
