#include "text/utf8.hpp"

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

}  // namespace

DecodeStep decode_one(std::string_view bytes) {
  if (bytes.empty()) return {REPLACEMENT_CHARACTER, 0, false};
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};

  // Well-formed sequences as tabled in the Unicode standard: the lead byte fixes the
  // length and the range the second byte must fall in (which rules out overlongs,
  // surrogates and code points above U+10FFFF); later bytes are plain continuations.
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }

  // The maximal subpart ends at the first byte that cannot continue the sequence; that
  // byte is not part of it and starts the next step.
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return {REPLACEMENT_CHARACTER, i, false};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool fits = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!fits) return {REPLACEMENT_CHARACTER, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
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
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t run = ascii_prefix(bytes.substr(i));
    out.append(bytes.data() + i, run);
    i += run;
    if (i == bytes.size()) break;
    const DecodeStep step = decode_one(bytes.substr(i));
    if (step.valid) {
      out.append(bytes.data() + i, step.length);
    } else {
      append_utf8(out, REPLACEMENT_CHARACTER);
    }
    i += step.length;
  }
  return out;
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
