#pragma once
// UTF-8 decoding. Every text the suite takes from vrin goes through decode_lossy
// before it is tested, so invalid input never stops a check.
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// One step of decoding: the code point at the front of `bytes` and how many bytes it took.
// An invalid sequence yields `valid == false`, REPLACEMENT_CHARACTER and the length of its
// maximal subpart (at least 1), the unit that decode_lossy replaces.
struct DecodeStep {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
DecodeStep decode_one(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8 with every maximal invalid subpart replaced by U+FFFD.
// Returns the input unchanged (one copy) when it is valid.
std::string decode_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of `cp` (which must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace text
