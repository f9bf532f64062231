#pragma once
// Captured output as every report shows it: decoded as UTF-8, each invalid sequence as
// U+FFFD. A capture keeps what a case printed as it was written (a failure may quote
// vrin's output byte for byte), so the writers decode it as they read it.
#include <string>
#include <string_view>
#include <system_error>

#include "io/spool.hpp"
#include "text/utf8.hpp"

namespace runner {

// Calls `visit(std::string_view)` on the shown form of `captured` in pieces that end at
// character boundaries (a capture in memory that is valid already goes in one piece,
// uncopied); returns the first error of a read or of `visit`.
template <typename Visit>
std::error_code for_each_shown_piece(const io::Spool& captured, Visit&& visit) {
  text::LossyDecoder decoder;
  std::string shown;
  const std::error_code ec = captured.for_each_piece([&](std::string_view piece) {
    if (captured.in_memory() && text::is_valid_utf8(piece)) return visit(piece);
    shown.clear();
    decoder.feed(piece, shown);
    return shown.empty() ? std::error_code() : visit(std::string_view(shown));
  });
  if (ec) return ec;
  shown.clear();
  decoder.finish(shown);
  return shown.empty() ? std::error_code() : visit(std::string_view(shown));
}

}  // namespace runner
