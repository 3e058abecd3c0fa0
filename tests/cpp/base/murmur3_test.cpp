/*
 * Checks the Murmur3 hash and the token made from it against fixed vectors, and that tail bytes of
 * 0x80 and above are sign-extended as Cassandra does.
 */
#include "base/murmur3.h"

#include <gtest/gtest.h>

#include <vector>

namespace hx {
namespace {

// In each vector the token is h1 read as a signed 64-bit number; h2 is empty where only h1 and the
// token are checked.
struct Case {
  std::vector<std::uint8_t> input;
  std::uint64_t h1;
  std::int64_t token;
  std::optional<std::uint64_t> h2;
};

TEST(Murmur3Test, CassandraVectors) {
  const std::vector<Case> cases = {
      {{}, 0, 0, 0},
      {{0x61, 0x62, 0x63}, 0xB4963F3F3FAD7867ULL, -5434086359492102041LL, 0x3BA2744126CA2D52ULL},
      {{0x00, 0x00, 0x00, 0x01}, 0xC78499982AE4E0CFULL, -4069959284402364209LL, std::nullopt},
      {{0xFF}, 0xC25A08894C506B7FULL, -4442228696663692417LL, 0xAC0BBEE7CE7542C7ULL},
      {{0x61, 0x62, 0x63, 0xE9}, 0xF69386B579838365ULL, -679051004816948379LL, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto h = murmur3_hash(c.input);
    EXPECT_EQ(h.h1, c.h1);
    EXPECT_EQ(murmur3_token(c.input), c.token);
    if (c.h2) EXPECT_EQ(h.h2, *c.h2);
  }
}

TEST(Murmur3Test, HighTailByteDiffersFromZeroExtension) {
  // With zero-extended tails these would hash to 0x47DA3778A4E290EC and
  // 0x05ED01B51FC15363; Cassandra's sign extension gives other values.
  EXPECT_NE(murmur3_hash(std::vector<std::uint8_t>{0xFF}).h1, 0x47DA3778A4E290ECULL);
  // E9 is the high byte here, -23 when signed; the three before it are below 0x80 and extend alike
  // either way.
  EXPECT_NE(murmur3_hash(std::vector<std::uint8_t>{0x61, 0x62, 0x63, 0xE9}).h1, 0x05ED01B51FC15363ULL);
}

}  // namespace
}  // namespace hx
