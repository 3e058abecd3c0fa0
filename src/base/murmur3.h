// MurmurHash3 x64 128-bit, seed 0, as Cassandra's Murmur3 partitioner
// computes it: the tail bytes are sign-extended (the published algorithm
// zero-extends them), so keys whose tail holds a byte >= 0x80 hash
// differently from the reference implementation.
#pragma once

#include <cstdint>
#include <span>

namespace hx {

struct Murmur3Hash {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
  bool operator==(const Murmur3Hash&) const = default;
};

Murmur3Hash murmur3_hash(std::span<const std::uint8_t> data);

// MurmurHash3's 64-bit finalizer: every bit of the result hangs on every bit
// of `k`, so that keys that differ only in their high bits (integer-valued
// doubles, multiples of a power of two) differ in the low bits a table of a
// power of two slots is indexed by.
inline std::uint64_t murmur3_fmix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDULL;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ULL;
  k ^= k >> 33;
  return k;
}

// The partition token: h1 reinterpreted as signed. Callers that order by
// token map the minimum value themselves; this returns the hash unchanged.
inline std::int64_t murmur3_token(std::span<const std::uint8_t> key) {
  return static_cast<std::int64_t>(murmur3_hash(key).h1);
}

}  // namespace hx
