#pragma once
// UTF-8 decoding. Every text the suite takes from vrin goes through decode_lossy
// before it is tested, so invalid input never stops a check.
#include <cstddef>
#include <cstdint>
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

// decode_lossy over bytes that arrive in pieces: what feed and finish append, together,
// is exactly decode_lossy of all the pieces joined, however the bytes are cut.
class LossyDecoder {
 public:
  // Appends the decoded form of `piece`, keeping an unfinished sequence at its end (at most
  // three bytes) for the next piece; what it appends always ends at a character boundary.
  void feed(std::string_view piece, std::string& out);
  // Appends U+FFFD for a sequence left unfinished at the end of the stream; the decoder is
  // then ready for a new stream.
  void finish(std::string& out);

 private:
  // The start of a sequence cut short at the end of the last piece: its lead byte and the
  // continuation bytes that fit so far.
  char held_[3] = {};
  std::uint8_t held_size_ = 0;
};

// The length of a sequence left unfinished at the very end of `bytes` (a valid start of a
// sequence cut short), 0 when there is none. Shown on its own, such an end decodes to one
// U+FFFD; written with bytes after it, it could be completed by them instead.
std::size_t unfinished_end_size(std::string_view bytes);

// Appends the UTF-8 encoding of `cp` (which must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace text
