// Small helpers shared by the typed-value decoders: big-endian loads from a
// span whose length the caller has checked, and failure shortcuts.
#pragma once

#include <bit>
#include <cstdint>

#include "base/parse_result.h"

namespace hx::typed_detail {

template <typename T>
inline T load_be(const std::uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | p[i]);
  return static_cast<T>(v);
}

inline float load_float_be(const std::uint8_t* p) { return std::bit_cast<float>(load_be<std::uint32_t>(p)); }
inline double load_double_be(const std::uint8_t* p) { return std::bit_cast<double>(load_be<std::uint64_t>(p)); }

// Reads a 4-byte big-endian signed length (the tuple and user-type field form).
inline ParseResult<std::int32_t> read_i32_length(ByteSpan input) {
  if (input.size() < 4) return parse_fail(input, ParseCode::Eof);
  return Parsed<std::int32_t>{input.subspan(4), load_be<std::int32_t>(input.data())};
}

// Reserve for `count` elements, but never more than `remaining` bytes could
// hold when each element needs at least `min_element_bytes`.
inline size_t bounded_reserve(std::uint64_t count, size_t remaining, size_t min_element_bytes) {
  const std::uint64_t by_bytes = remaining / min_element_bytes;
  return static_cast<size_t>(count < by_bytes ? count : by_bytes);
}

}  // namespace hx::typed_detail
