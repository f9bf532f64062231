#include "text/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace text {

namespace {

// Length of the ASCII run at the front of `bytes`, checked eight bytes at a time: most of
// what vrin prints is ASCII, and this keeps decoding it a plain scan.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  while (i + 8 <= bytes.size()) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes.data() + i, 8);
    if ((chunk & high_bits) != 0) break;
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The well-formed byte sequences as the Unicode standard tables them: a lead byte in
// [first, last] starts a sequence of `length` bytes whose second byte lies in [second_low,
// second_high] (which rules out overlongs, surrogates and code points above U+10FFFF); later
// bytes are plain continuations, 0x80 to 0xBF.
struct LeadByte {
  unsigned char first;
  unsigned char last;
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

constexpr LeadByte LEAD_BYTES[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The row of the sequences `b0` starts, or null when it starts none: a continuation byte,
// 0xC0, 0xC1 (which could only start overlongs) or 0xF5 and above.
const LeadByte* find_lead(unsigned char b0) {
  const LeadByte* row = std::ranges::find_if(
      LEAD_BYTES, [b0](const LeadByte& lead) { return b0 >= lead.first && b0 <= lead.last; });
  return row == std::end(LEAD_BYTES) ? nullptr : row;
}

// Whether `b` may stand at position `i` (1 to 3) of a sequence that `lead` starts.
bool continues(const LeadByte& lead, std::size_t i, unsigned char b) {
  if (i == 1) return b >= lead.second_low && b <= lead.second_high;
  return is_continuation(b);
}

// True when `step`, decoded from the front of `bytes`, failed only because `bytes` ran out:
// a lead byte and continuations that all fit, up to the end. More bytes may complete it (or
// show where its maximal subpart ends), so it cannot be decided yet.
bool cut_short(const DecodeStep& step, std::string_view bytes) {
  return !step.valid && step.length == bytes.size() &&
         find_lead(static_cast<unsigned char>(bytes[0])) != nullptr;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

DecodeStep decode_one(std::string_view bytes) {
  if (bytes.empty()) return {REPLACEMENT_CHARACTER, 0, false};
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};
  const LeadByte* lead = find_lead(b0);
  if (lead == nullptr) return {REPLACEMENT_CHARACTER, 1, false};

  // The maximal subpart ends at the first byte that cannot continue the sequence; that
  // byte is not part of it and starts the next step.
  char32_t cp = b0 & (0x7F >> lead->length);
  for (std::size_t i = 1; i < lead->length; ++i) {
    if (i >= bytes.size()) return {REPLACEMENT_CHARACTER, i, false};
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!continues(*lead, i, b)) return {REPLACEMENT_CHARACTER, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, lead->length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_prefix(bytes.substr(i));
    if (i == bytes.size()) break;
    const DecodeStep step = decode_one(bytes.substr(i));
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // Room for the most it can become (each invalid byte turns into three) so that a large text
  // is never copied while it grows; pages of a large block that are never written take no memory.
  std::string out;
  out.reserve(bytes.size() * 3);
  LossyDecoder decoder;
  decoder.feed(bytes, out);
  decoder.finish(out);
  return out;
}

void LossyDecoder::feed(std::string_view piece, std::string& out) {
  std::size_t i = 0;
  if (held_size_ > 0) {
    // The held bytes and the front of this piece: four bytes at most are all decode_one
    // reads, so the held sequence is decided here unless the piece is too short for it.
    char joined[4];
    std::memcpy(joined, held_, held_size_);
    const std::size_t taken = std::min<std::size_t>(piece.size(), sizeof joined - held_size_);
    std::memcpy(joined + held_size_, piece.data(), taken);
    const std::string_view front(joined, held_size_ + taken);
    const DecodeStep step = decode_one(front);
    if (cut_short(step, front)) {
      // Still unfinished, so the piece was short enough to be taken whole (a four-byte
      // window always decides); hold it all.
      std::memcpy(held_, joined, front.size());
      held_size_ = static_cast<std::uint8_t>(front.size());
      return;
    }
    if (step.valid) {
      out.append(joined, step.length);
    } else {
      append_replacement(out);
    }
    // The held bytes all fit, so the step covers them and perhaps some of this piece.
    i = step.length - held_size_;
    held_size_ = 0;
  }

  // Valid stretches are copied whole when an invalid subpart or the end interrupts them;
  // valid ASCII makes one append.
  std::size_t copy_from = i;
  while (i < piece.size()) {
    i += ascii_prefix(piece.substr(i));
    if (i == piece.size()) break;
    const std::string_view rest = piece.substr(i);
    const DecodeStep step = decode_one(rest);
    if (step.valid) {
      i += step.length;
      continue;
    }
    out.append(piece.data() + copy_from, i - copy_from);
    if (cut_short(step, rest)) {
      std::memcpy(held_, rest.data(), rest.size());
      held_size_ = static_cast<std::uint8_t>(rest.size());
      return;
    }
    append_replacement(out);
    i += step.length;
    copy_from = i;
  }
  out.append(piece.data() + copy_from, piece.size() - copy_from);
}

void LossyDecoder::finish(std::string& out) {
  if (held_size_ > 0) append_replacement(out);
  held_size_ = 0;
}

std::size_t unfinished_end_size(std::string_view bytes) {
  // Bytes of a sequence after its lead are all continuations, and no lead is one, so the
  // last byte at or above 0xC0 within reach is the only place an unfinished end can start.
  const std::size_t size = bytes.size();
  for (std::size_t k = 1; k <= 3 && k <= size; ++k) {
    const auto b = static_cast<unsigned char>(bytes[size - k]);
    if (b < 0x80) return 0;
    if (is_continuation(b)) continue;
    const std::string_view tail = bytes.substr(size - k);
    return cut_short(decode_one(tail), tail) ? k : 0;
  }
  return 0;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace text
