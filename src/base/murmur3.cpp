/*
 * Hashes a byte span in three stages that share the state h1 and h2: whole 16-byte blocks, then
 * the up to 15 bytes left over, then a finish that mixes in the length. The order of steps is part
 * of the result, since each half is updated from the other's current value.
 */
#include "base/murmur3.h"

#include <bit>
#include <cstring>

namespace hx {
namespace {

constexpr std::uint64_t kC1 = 0x87C37B91114253D5ULL;
constexpr std::uint64_t kC2 = 0x4CF5AD432745937FULL;
constexpr size_t kBlockSize = 16;

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // Blocks are defined as little-endian, so a big-endian host swaps to get the same hash.
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

}  // namespace

Murmur3Hash murmur3_hash(std::span<const std::uint8_t> data) {
  const size_t len = data.size();
  const std::uint8_t* p = data.data();
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;

  const size_t blocks = len / kBlockSize;
  for (size_t i = 0; i < blocks; ++i) {
    std::uint64_t k1 = load_le64(p + i * kBlockSize);
    std::uint64_t k2 = load_le64(p + i * kBlockSize + 8);
    k1 *= kC1;
    k1 = std::rotl(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
    h1 = std::rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52DCE729;
    k2 *= kC2;
    k2 = std::rotl(k2, 33);
    k2 *= kC1;
    h2 ^= k2;
    h2 = std::rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495AB5;
  }

  const std::uint8_t* tail = p + blocks * kBlockSize;
  const size_t t = len % kBlockSize;
  if (t > 0) {
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;
    for (size_t j = 0; j < t; ++j) {
      // Cassandra reads tail bytes as signed Java bytes.
      const auto b = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(tail[j])));
      // Sign extension reaches past the byte's own place: 0x80 at j = 0 XORs 0xFFFFFFFFFFFFFF80
      // into k1, so bytes must be combined by XOR, not OR.
      if (j < 8) {
        k1 ^= b << (8 * j);
      } else {
        k2 ^= b << (8 * (j - 8));
      }
    }
    // k2 receives bytes only from j = 8 on.
    if (t >= 9) {
      k2 *= kC2;
      k2 = std::rotl(k2, 33);
      k2 *= kC1;
      h2 ^= k2;
    }
    k1 *= kC1;
    k1 = std::rotl(k1, 31);
    k1 *= kC2;
    h1 ^= k1;
  }

  h1 ^= len;
  h2 ^= len;
  h1 += h2;
  h2 += h1;
  h1 = murmur3_fmix(h1);
  h2 = murmur3_fmix(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

}  // namespace hx
