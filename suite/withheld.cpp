/*
 * Decides which NAME=value entries carry a secret, then lists their names or masks their values.
 * Both list functions put each entry to withheld(), so they agree on what is secret. The test is
 * textual: a listed word anywhere in the name, or a password URL in the value.
 */
#include "suite/withheld.hpp"

#include <algorithm>
#include <array>

namespace suite {

namespace {

// Keep these in upper case: contains_word raises only the letters of the name, so a lower-case
// word would never match.
constexpr std::array<std::string_view, 8> SECRET_WORDS = {"TOKEN", "SECRET", "PASSW", "KEY",
                                                          "CREDENTIAL", "AUTH", "COOKIE", "PRIVATE"};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool contains_word(std::string_view name, std::string_view word) {
  const auto found = std::search(name.begin(), name.end(), word.begin(), word.end(),
                                 [](char a, char b) { return upper(a) == b; });
  return found != name.end();
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// A "scheme://user:password@" part: a scheme before "://", then, before the first "/", "?",
// "#" or "@", a ":", and then an "@".
bool holds_password_url(std::string_view value) {
  for (std::size_t at = value.find("://"); at != std::string_view::npos; at = value.find("://", at + 1)) {
    if (at == 0 || !scheme_char(value[at - 1])) continue;
    const std::string_view rest = value.substr(at + 3);
    const std::size_t end = rest.find_first_of("/?#@");
    if (end != std::string_view::npos && rest[end] == '@' && rest.substr(0, end).find(':') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool withheld(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = entry.substr(0, eq);
  return std::any_of(SECRET_WORDS.begin(), SECRET_WORDS.end(),
                     [&](std::string_view word) { return contains_word(name, word); }) ||
         holds_password_url(entry.substr(eq + 1));
}

std::vector<std::string> withheld_names(const std::vector<std::string>& envp) {
  std::vector<std::string> names;
  for (const std::string& entry : envp) {
    if (withheld(entry)) names.push_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

std::vector<std::string> without_secrets(const std::vector<std::string>& envp) {
  std::vector<std::string> out;
  out.reserve(envp.size());
  for (const std::string& entry : envp) {
    // The + 1 keeps the "=": "API_KEY=abc" becomes "API_KEY=<withheld>". A withheld entry has an
    // "=", so find() succeeds here.
    out.push_back(withheld(entry) ? entry.substr(0, entry.find('=') + 1) + std::string(WITHHELD_VALUE) : entry);
  }
  return out;
}

}  // namespace suite
