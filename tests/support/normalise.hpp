#pragma once
// Report text with what varies between runs replaced: durations, thread ids, source
// positions of failure reports.
#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

// Replaces every run of digits and dots that stands between `before` and `after`.
inline std::string replace_numbers(std::string text, std::string_view before, std::string_view after,
                                   std::string_view with) {
  std::size_t at = 0;
  while ((at = text.find(before, at)) != std::string::npos) {
    const std::size_t start = at + before.size();
    std::size_t end = start;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) ++end;
    if (end > start && text.compare(end, after.size(), after) == 0) {
      text.replace(start, end - start, with);
      at = start + with.size();
    } else {
      at = start;
    }
  }
  return text;
}

// "finished in 0.00s", "<0.000s>", "(TID) panicked at <path>:L:C:".
inline std::string normalise(std::string text) {
  text = replace_numbers(std::move(text), "finished in ", "s", "0.00");
  text = replace_numbers(std::move(text), "<", "s>", "0.000");
  text = replace_numbers(std::move(text), "' (", ") panicked at ", "TID");
  const std::string_view marker = ") panicked at ";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const std::size_t colon = text.find(':', at + marker.size());
    const std::size_t line_end = text.find('\n', at);
    if (colon != std::string::npos && colon < line_end) text.replace(colon, line_end - colon, ":L:C:");
  }
  return text;
}

// As normalise, and without the note that only the first failure report of a process has.
inline std::string normalise_without_note(std::string text) {
  const std::string note = "note: run with `VCL_BACKTRACE=1` environment variable to display a backtrace\n";
  for (std::size_t at; (at = text.find(note)) != std::string::npos;) text.erase(at, note.size());
  return normalise(std::move(text));
}

}  // namespace test_support
