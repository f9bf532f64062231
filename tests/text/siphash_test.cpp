/*
 * Checks the SipHash-1-3 hasher against fixed results and against itself. The fixed values pin the
 * algorithm and the use of the two key words, over lengths that leave the last eight-byte word
 * empty, partly filled or nearly full. The other tests show that only the sequence of bytes
 * matters, not how it is cut into writes, and that finish can be called in the middle of a stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "text/siphash.hpp"

namespace {

// The bytes 0, 1, ..., n - 1.
std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Hashes the bytes in one write on a fresh hasher, which makes it the reference for the tests that
// split their input.
std::uint64_t hash_of(std::string_view bytes) {
  text::SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

// SipHash-1-3 with the all-zero key, computed with an independent implementation.
TEST(SipHashTest, MatchesKnownValuesForTheZeroKey) {
  struct Row {
    std::size_t length;
    std::uint64_t expected;
  };
  // The lengths lie around multiples of eight: 7, 8 and 9 fall just before, on and just after one
  // word, and 63 is seven full words with seven bytes left over.
  constexpr Row rows[] = {
      {.length = 1, .expected = 0x68a914128e01e473ULL},
      {.length = 7, .expected = 0x2f098ab0c751325aULL},
      {.length = 8, .expected = 0xead411e67ebe2eeaULL},
      {.length = 9, .expected = 0x75927f9d95124362ULL},
      {.length = 15, .expected = 0xf30eb725bb91c9eaULL},
      {.length = 16, .expected = 0x8972188433a5c5b7ULL},
      {.length = 63, .expected = 0x385d3e39e5f37359ULL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(hash_of(counting_bytes(row.length)), row.expected);
  }
  EXPECT_EQ(hash_of("abc"), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ(hash_of("hello world"), 0xb1b1f2e707e4ac8aULL);
}

TEST(SipHashTest, AnySplitOfTheSameBytesGivesTheSameHash) {
  const std::string bytes = counting_bytes(63);
  const std::uint64_t whole = hash_of(bytes);
  for (std::size_t first = 0; first <= bytes.size(); ++first) {
    // Starting at first makes the middle piece empty once for each first cut. With first at 3 and
    // second at 8 the pieces are 3, 5 and 55 bytes long.
    for (std::size_t second = first; second <= bytes.size(); second += 5) {
      text::SipHasher13 h;
      h.write(std::string_view(bytes).substr(0, first));
      h.write(std::string_view(bytes).substr(first, second - first));
      h.write(std::string_view(bytes).substr(second));
      ASSERT_EQ(h.finish(), whole) << "split at " << first << " and " << second;
    }
  }

  // write_u64 is the eight bytes least significant first; write_u8 is one byte.
  text::SipHasher13 by_words;
  by_words.write_u8(0x00);
  // One byte is already pending, so this word straddles a word boundary. It supplies the bytes 1
  // to 8, and the next write adds 9 to 14, which makes the 15 counting bytes.
  by_words.write_u64(0x0807060504030201ULL);
  by_words.write(std::string_view(bytes).substr(9, 6));
  EXPECT_EQ(by_words.finish(), hash_of(counting_bytes(15)));
}

TEST(SipHashTest, FinishLeavesTheHasherUsable) {
  text::SipHasher13 h;
  h.write("abc");
  // Two equal results show that finish does not change the state, and the write below must carry
  // on from abc.
  EXPECT_EQ(h.finish(), h.finish());
  h.write(" more");
  EXPECT_EQ(h.finish(), hash_of("abc more"));
}

// Keyed values, from an independent implementation that also reproduces the published
// SipHash-2-4 vectors for the key 00 01 .. 0f; k0 and k1 are not interchangeable.
TEST(SipHashTest, MatchesKnownValuesForOtherKeys) {
  struct Row {
    std::uint64_t k0;
    std::uint64_t k1;
    std::size_t length;
    std::uint64_t expected;
  };
  constexpr std::uint64_t k0 = 0x0706050403020100ULL;
  constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  constexpr Row rows[] = {
      {.k0 = k0, .k1 = k1, .length = 0, .expected = 0xabac0158050fc4dcULL},
      {.k0 = k0, .k1 = k1, .length = 1, .expected = 0xc9f49bf37d57ca93ULL},
      {.k0 = k0, .k1 = k1, .length = 7, .expected = 0xd3927d989bb11140ULL},
      {.k0 = k0, .k1 = k1, .length = 8, .expected = 0x369095118d299a8eULL},
      {.k0 = k0, .k1 = k1, .length = 9, .expected = 0x25a48eb36c063de4ULL},
      {.k0 = k0, .k1 = k1, .length = 63, .expected = 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    text::SipHasher13 h(row.k0, row.k1);
    h.write(counting_bytes(row.length));
    EXPECT_EQ(h.finish(), row.expected);
  }
  // The same two words in swapped places must give different hashes, so a mix-up of the key halves
  // cannot pass.
  text::SipHasher13 first_word(1, 0);
  first_word.write("abc");
  EXPECT_EQ(first_word.finish(), 0x4906c540b563bdafULL);
  text::SipHasher13 second_word(0, 1);
  second_word.write("abc");
  EXPECT_EQ(second_word.finish(), 0x6a9ae43b6c66bbc0ULL);
}

}  // namespace
