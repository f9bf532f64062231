/*
 * Computes a keyed 64-bit hash over bytes that may arrive in pieces. Writing compresses each
 * complete eight-byte little-endian word and holds up to seven leftover bytes for the next call,
 * so how the input is split does not affect the result. Finishing works on copies, so more can be
 * written afterwards.
 */
#include "text/siphash.hpp"

#include <bit>

namespace text {

namespace {

// Holds references, so the rounds change the hasher's own words in write and the local copies in
// finish.
struct State {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // One compression round per message word: the "1" of SipHash-1-3.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(std::string_view bytes) {
  State s{v0_, v1_, v2_, v3_};
  length_ += bytes.size();
  std::size_t i = 0;
  // Complete a pending partial word first.
  while (ntail_ != 0 && i < bytes.size()) {
    // Pending bytes fill the word from its low end: with three held, the next lands in bits 24 to
    // 31.
    tail_ |= std::uint64_t{static_cast<unsigned char>(bytes[i++])} << (8 * ntail_);
    if (++ntail_ == 8) {
      s.compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
    s.compress(m);
  }
  for (; i < bytes.size(); ++i) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * ntail_);
    ++ntail_;
  }
}

void SipHasher13::write_u64(std::uint64_t v) {
  char bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  write(std::string_view(bytes, 8));
}

void SipHasher13::write_u8(std::uint8_t v) {
  const char byte = static_cast<char>(v);
  write(std::string_view(&byte, 1));
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  State s{v0, v1, v2, v3};
  // The shift leaves the length modulo 256 in the top byte, which seven pending bytes at most
  // leave free.
  s.compress((length_ << 56) | tail_);
  v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace text
