#pragma once
// Report text with what varies between runs replaced by fixed text, so that a test compares it
// with an expected text spelt out literally.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/one_case_report.hpp"

namespace test_support {

// How the source position of a failure report ("' (TID) panicked at <path>:<line>:<col>:")
// is written: "<path>:L:C:", or "PLACE:" for the path and position together.
enum class Position { line_col, place };

// What normalise() replaces besides what it always does.
struct Normalising {
  Position position = Position::line_col;
  bool without_note = false;    // drops the backtrace note that only a process's first report has
  bool machine_times = false;   // "exec_time": N (JSON) to 0, time="N" (JUnit) to "0"
  bool sandbox_names = false;   // ".tmp" and six letters or digits: ".tmpXXXXXX"
  // Literal texts and what stands for them (a test's directories, a program's path),
  // replaced first and in this order.
  std::vector<std::pair<std::string, std::string>> texts = {};
  // Then regular expressions and their replacements (std::regex_replace), in this order.
  std::vector<std::pair<std::string, std::string>> patterns = {};
};

namespace normalise_detail {

inline bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Replaces every run of the characters `run_of` that stands between `before` and `after` by
// `with`. Found by search, not by regular expression: reports may be hundreds of MiB.
inline void replace_runs(std::string& text, std::string_view before, std::string_view run_of, std::string_view after,
                         std::string_view with) {
  for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at)) {
    const std::size_t start = at + before.size();
    std::size_t end = start;
    while (end < text.size() && run_of.find(text[end]) != std::string_view::npos) ++end;
    if (end > start && text.compare(end, after.size(), after) == 0) {
      text.replace(start, end - start, with);
      at = start + with.size();
    } else {
      at = start;
    }
  }
}

// The end of ":<digits>:<digits>:" starting at `at`, or npos.
inline std::size_t position_end(std::string_view text, std::size_t at) {
  std::size_t i = at;
  for (int field = 0; field < 2; ++field) {
    if (i >= text.size() || text[i] != ':') return std::string_view::npos;
    const std::size_t digits = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits) return std::string_view::npos;
  }
  return i < text.size() && text[i] == ':' ? i + 1 : std::string_view::npos;
}

// "' (<id>) panicked at <path>:<line>:<col>:" as `position` says; the id becomes TID. For
// L:C, the position is what follows the path (no colon in it); for PLACE, the last position
// on the line, and a line without one stays as it is.
inline void replace_places(std::string& text, Position position) {
  constexpr std::string_view digits = "0123456789";
  constexpr std::string_view marker = ") panicked at ";
  if (position == Position::line_col) {
    replace_runs(text, "' (", digits, marker, "TID");
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      const std::size_t path = at + marker.size();
      const std::size_t colon = text.find_first_of(":\n", path);
      if (colon == std::string::npos || colon == path || text[colon] != ':') continue;
      const std::size_t end = position_end(text, colon);
      if (end != std::string::npos) text.replace(colon, end - colon, ":L:C:");
    }
    return;
  }
  for (std::size_t at = text.find("' ("); at != std::string::npos; at = text.find("' (", at + 1)) {
    std::size_t id_end = at + 3;
    while (id_end < text.size() && is_digit(text[id_end])) ++id_end;
    if (id_end == at + 3 || text.compare(id_end, marker.size(), marker) != 0) continue;
    const std::size_t path = id_end + marker.size();
    const std::size_t line_end = std::min(text.find('\n', path), text.size());
    for (std::size_t colon = line_end; colon-- > path;) {
      const std::size_t end = text[colon] == ':' ? position_end(text, colon) : std::string::npos;
      if (end != std::string::npos) {
        text.replace(at, end - at, "' (TID) panicked at PLACE:");
        break;
      }
    }
  }
}

// ".tmp" and six ASCII letters or digits: the name of a sandbox.
inline void replace_sandbox_names(std::string& text) {
  for (std::size_t at = text.find(".tmp"); at != std::string::npos; at = text.find(".tmp", at + 1)) {
    if (at + 10 > text.size()) break;
    bool name = true;
    for (std::size_t i = at + 4; i < at + 10 && name; ++i) {
      name = std::isalnum(static_cast<unsigned char>(text[i])) != 0;
    }
    if (name) text.replace(at + 4, 6, "XXXXXX");
  }
}

}  // namespace normalise_detail

// `text` with `how`'s texts and patterns replaced, then: always "finished in 0.00s",
// "<0.000s>" and the thread id and source position of every failure report as `how.position`
// says; and as `how` asks, the backtrace note dropped, the machine formats' durations and the
// sandbox names.
inline std::string normalise(std::string text, const Normalising& how = {}) {
  using namespace normalise_detail;
  for (const auto& [from, to] : how.texts) replace_all(text, from, to);
  for (const auto& [pattern, with] : how.patterns) text = std::regex_replace(text, std::regex(pattern), with);
  if (how.without_note) replace_all(text, BACKTRACE_NOTE, "");
  replace_runs(text, "finished in ", "0123456789.", "s", "0.00");
  replace_runs(text, "<", "0123456789.", "s>", "0.000");
  if (how.machine_times) {
    replace_runs(text, "\"exec_time\": ", "0123456789.e+-", "", "0");
    replace_runs(text, "time=\"", "0123456789.", "\"", "0");
  }
  if (how.sandbox_names) replace_sandbox_names(text);
  replace_places(text, how.position);
  return text;
}

}  // namespace test_support
