#include "vrin/changelog.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace vrin {

namespace {

bool is_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::string_view trim_spaces(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  s.remove_prefix(first);
  return s.substr(0, s.find_last_not_of(" \t\r") + 1);
}

// One heading line after "## ": "[1.2.3] - 2024-01-31", "1.2.3 - 2024-01-31", "[1.2.3]".
std::optional<ReleaseHeading> read_heading(std::string_view rest) {
  rest = trim_spaces(rest);
  std::string_view version_text;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    version_text = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  } else {
    const std::size_t end = rest.find_first_of(" \t");
    version_text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  const VersionParse version = parse_version(version_text);
  if (!version) return std::nullopt;

  std::string_view date;
  rest = trim_spaces(rest);
  if (rest.starts_with('-')) {
    const std::string_view candidate = trim_spaces(rest.substr(1));
    if (is_date(candidate)) date = candidate;
  }
  return ReleaseHeading{*version, date};
}

// The distinct precedence keys met so far, each one kept as its offset in the changelog
// and its hash rather than as a text or a view: 8 bytes a slot when `Word` is 32 bits, which
// serves every changelog under 4 GiB. An open-addressing table with linear probing, between
// three eighths and three quarters full once it has grown, so a million releases take 16 MB,
// 24 MB while it doubles. The stored hash spares nearly every look at the text, which lies
// far apart in memory: only keys of equal hash are compared, and growing reads none. A set
// of views, a node for each, would take the densest changelog past the run's memory bound;
// sorting the views instead takes twice the time on one whose headings come in no order.
template <typename Word>
class DistinctKeys {
 public:
  explicit DistinctKeys(std::string_view text) : text_(text) {}

  // Adds `key`, a view into the text, unless an equal key is there already.
  void insert(std::string_view key) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const auto hash = static_cast<Word>(std::hash<std::string_view>{}(key));
    const auto offset = static_cast<Word>(key.data() - text_.data());
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.offset_plus_one == 0) {
        slot = {static_cast<Word>(offset + 1), hash};
        ++size_;
        return;
      }
      if (slot.hash == hash && key_at(slot.offset_plus_one - 1) == key) return;
    }
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    Word offset_plus_one = 0;  // 0 for a free slot
    Word hash = 0;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  // The key that starts at `offset`: a heading's version ends its precedence text at '+',
  // ']', a space, a tab, a line end or the end of the text, and holds none of them before.
  std::string_view key_at(std::size_t offset) const {
    return text_.substr(offset, text_.find_first_of("+] \t\r\n", offset) - offset);
  }

  void grow() {
    const std::vector<Slot> old = std::exchange(slots_, {});
    slots_.resize(old.empty() ? 64 : old.size() * 2);
    for (const Slot& slot : old) {
      if (slot.offset_plus_one == 0) continue;
      std::size_t i = slot.hash & mask();
      while (slots_[i].offset_plus_one != 0) i = (i + 1) & mask();
      slots_[i] = slot;
    }
  }

  std::string_view text_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// One pass over the headings, with offsets of `Word` bits, which must reach past the end of
// the changelog.
template <typename Word>
UpdateFacts scan_headings(std::string_view changelog, const Version& old_version,
                          const Version& new_version) {
  UpdateFacts facts;
  bool old_dated = false;
  bool new_dated = false;
  // A changelog may list a release twice; the table keeps the count linear in the number
  // of headings.
  DistinctKeys<Word> inside(changelog);
  ReleaseHeadings headings(changelog);
  while (const std::optional<ReleaseHeading> heading = headings.next()) {
    const std::strong_ordering to_old = compare_precedence(heading->version, old_version);
    const std::strong_ordering to_new = compare_precedence(heading->version, new_version);
    if (to_old > 0 && to_new <= 0) inside.insert(heading->version.precedence_text());
    if (heading->date.empty()) continue;
    if (to_old == 0 && !old_dated) {
      facts.old_date = heading->date;
      old_dated = true;
    }
    if (to_new == 0 && !new_dated) {
      facts.new_date = heading->date;
      new_dated = true;
    }
  }
  if (inside.size() > 0) facts.step_count = static_cast<int>(inside.size());
  return facts;
}

}  // namespace

std::optional<ReleaseHeading> ReleaseHeadings::next() {
  while (!rest_.empty()) {
    const std::size_t end = rest_.find('\n');
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.starts_with("## ")) continue;
    if (std::optional<ReleaseHeading> heading = read_heading(line.substr(3))) return heading;
  }
  return std::nullopt;
}

UpdateFacts read_update_facts(std::string_view changelog, const Version& old_version,
                              const Version& new_version) {
  if (changelog.size() < std::numeric_limits<std::uint32_t>::max()) {
    return scan_headings<std::uint32_t>(changelog, old_version, new_version);
  }
  return scan_headings<std::uint64_t>(changelog, old_version, new_version);
}

}  // namespace vrin
