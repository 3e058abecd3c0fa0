// Unsigned 64-bit sums and products that stop at the largest value instead
// of wrapping: for sizes computed from counts a file states, where a wrapped
// result would pass a bound check it should fail.
#pragma once

#include <cstdint>
#include <limits>

namespace hx {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

}  // namespace hx
