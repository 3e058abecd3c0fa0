// The variable-length integers of the SSTable formats.
//
// Unsigned form: the count n of leading 1-bits of the first byte is the
// number of extra bytes (0..8); the first byte's remaining bits and the
// extra bytes hold the value, most significant first. 0xFF carries no value
// bits and is followed by the whole 64-bit value. The signed form is the
// zigzag code of the value in the unsigned form.
#pragma once

#include <cstdint>
#include <vector>

#include "base/parse_result.h"

namespace hx {

// The largest length prefix accepted by parse_length (2^30).
inline constexpr std::int64_t kMaxLengthPrefix = std::int64_t{1} << 30;
// The longest encoding of one vint.
inline constexpr int kMaxVintSize = 9;

ParseResult<std::uint64_t> read_unsigned_vint(ByteSpan input);
ParseResult<std::int64_t> read_signed_vint(ByteSpan input);
// A signed-vint length prefix bounded to 0..2^30 (Verify when negative,
// TooLarge above the bound; both fail at the first byte of the length).
ParseResult<std::int64_t> parse_length(ByteSpan input);

// Encoded size of `value` in the shortest unsigned form (1..9).
inline int unsigned_vint_size(std::uint64_t value) {
  const int z = __builtin_clzll(value | 1);
  return (639 - 9 * z) >> 6;
}

void write_unsigned_vint(std::uint64_t value, std::vector<std::uint8_t>& out);

inline std::uint64_t zigzag_encode(std::int64_t s) {
  return (static_cast<std::uint64_t>(s) << 1) ^ static_cast<std::uint64_t>(s >> 63);
}
inline std::int64_t zigzag_decode(std::uint64_t u) {
  return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

}  // namespace hx
