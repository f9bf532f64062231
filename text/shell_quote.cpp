#include "text/shell_quote.hpp"

namespace text {

namespace {

// None of these starts an expansion, a quote, a comment, a redirection or a pattern, or
// ends a word, at any place in a word: "~" (tilde expansion at the start), "#" (a comment
// at the start) and "=" (an assignment, in a command's first words) are left out for that
// reason.
bool literal_everywhere(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '@':
    case '%':
    case '+':
    case ':':
    case ',':
    case '.':
    case '/':
    case '_':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string shell_quoted(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '\'';
  for (const char c : bytes) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shell_word(std::string_view bytes) {
  if (bytes.empty()) return shell_quoted(bytes);
  for (const char c : bytes) {
    if (!literal_everywhere(c)) return shell_quoted(bytes);
  }
  return std::string(bytes);
}

}  // namespace text
