#include "vrin/semver.hpp"

#include <algorithm>
#include <optional>

namespace vrin {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

// The dot-separated pieces of a text, one at a time, empty ones included so that "1..2" is
// caught as an empty identifier. An empty text is one empty piece.
class Pieces {
 public:
  explicit Pieces(std::string_view text) : rest_(text) {}

  // The next piece, or false after the last one.
  bool next(std::string_view& piece) {
    if (done_) return false;
    const std::size_t dot = rest_.find('.');
    piece = rest_.substr(0, dot);
    if (dot == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(dot + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Checks one group of identifiers; `numeric_strict` forbids leading zeros in numeric
// identifiers (pre-release yes, build metadata no). Returns the reason, or empty.
std::string_view check_identifiers(std::string_view ids, bool numeric_strict,
                                   std::string_view empty_reason) {
  Pieces cursor(ids);
  for (std::string_view id; cursor.next(id);) {
    if (id.empty()) return empty_reason;
    for (char c : id) {
      if (!is_identifier_char(c)) return "identifiers may hold only ASCII letters, digits and '-'";
    }
    if (numeric_strict && all_digits(id) && id.size() > 1 && id.starts_with('0')) {
      return "leading zero in a numeric identifier";
    }
  }
  return {};
}

// What follows the first `sign` in `text`, or absent when it holds none; `text` keeps what
// comes before it.
std::optional<std::string_view> split_off(std::string_view& text, char sign) {
  const std::size_t at = text.find(sign);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = text;
  after.remove_prefix(at + 1);
  text.remove_suffix(text.size() - at);
  return after;
}

// Numbers without leading zeros compare by length first, then digit by digit.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) return compare_numeric(a, b);
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

VersionParse parse_version(std::string_view text) {
  if (text.empty()) return io::fail("the version is empty");

  std::string_view rest = text;
  const std::optional<std::string_view> build = split_off(rest, '+');
  // The first '-' ends the core: core parts are digits only, so a later '-' belongs to the
  // pre-release identifiers.
  const std::optional<std::string_view> pre_release = split_off(rest, '-');

  std::string_view core[3];
  std::size_t parts = 0;
  Pieces cursor(rest);
  for (std::string_view part; cursor.next(part); ++parts) {
    if (parts < 3) core[parts] = part;
  }
  if (parts != 3) return io::fail("expected MAJOR.MINOR.PATCH");
  for (const std::string_view part : core) {
    if (!all_digits(part)) return io::fail("MAJOR, MINOR and PATCH must be decimal numbers");
    if (part.size() > 1 && part.starts_with('0')) {
      return io::fail("leading zero in a numeric identifier");
    }
  }

  // A sign with nothing after it is one empty identifier.
  if (pre_release) {
    const std::string_view error =
        check_identifiers(*pre_release, true, "empty pre-release identifier");
    if (!error.empty()) return io::fail(error);
  }
  if (build) {
    const std::string_view error =
        check_identifiers(*build, false, "empty build metadata identifier");
    if (!error.empty()) return io::fail(error);
  }
  return Version{text, core[0], core[1], core[2], pre_release.value_or(""), build.value_or("")};
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  for (auto part : {&Version::major, &Version::minor, &Version::patch}) {
    if (const auto order = compare_numeric(a.*part, b.*part); order != 0) return order;
  }
  // A pre-release ranks below the release it precedes.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  Pieces a_ids(a.pre_release);
  Pieces b_ids(b.pre_release);
  for (;;) {
    std::string_view a_id;
    std::string_view b_id;
    const bool a_more = a_ids.next(a_id);
    const bool b_more = b_ids.next(b_id);
    // The one with more identifiers ranks higher when all before are equal.
    if (!a_more || !b_more) return a_more <=> b_more;
    if (const auto order = compare_identifier(a_id, b_id); order != 0) return order;
  }
}

}  // namespace vrin
