#pragma once
// SipHash-1-3 (Aumasson and Bernstein): one compression round per 8-byte block and three
// finalisation rounds. Used for the shuffle order of the runner.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace text {

// Streaming hasher; feeding the same bytes in any split gives the same result.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::string_view bytes);
  // LE64: the eight bytes of `v`, least significant first.
  void write_u64(std::uint64_t v);
  void write_u8(std::uint8_t v);
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  std::size_t ntail_ = 0;    // how many bytes are pending (0..7)
  std::uint64_t length_ = 0; // total bytes written
};

}  // namespace text
