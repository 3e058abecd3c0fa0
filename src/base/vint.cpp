/*
 * Reads and writes vints, whose first byte alone tells the full length. The readers check that all
 * the extra bytes are present before assembling the value, and their failures point at the start
 * of the vint. Signed values take the same path and then undo the zigzag code, and length prefixes
 * add a range check on top.
 */
#include "base/vint.h"

#include <bit>

namespace hx {
namespace {

// Assembles the value of a vint whose n extra bytes are known to be present.
inline std::uint64_t assemble(const std::uint8_t* p, int n) {
  if (n == 8) {
    std::uint64_t v = 0;
    for (int i = 1; i <= 8; ++i) v = (v << 8) | p[i];
    return v;
  }
  // The mask removes the length bits and the 0 after them: for 81 2C, n is 1, the mask is 0x3F,
  // and 1 followed by 2C gives 300.
  std::uint64_t v = p[0] & (0xFFu >> (n + 1));
  for (int i = 1; i <= n; ++i) v = (v << 8) | p[i];
  return v;
}

inline int extra_bytes(std::uint8_t first) { return std::countl_one(first); }

}  // namespace

ParseResult<std::uint64_t> read_unsigned_vint(ByteSpan input) {
  if (input.empty()) return parse_fail(input, ParseCode::Eof);
  const int n = extra_bytes(input[0]);
  if (input.size() <= static_cast<size_t>(n)) return parse_fail(input, ParseCode::Eof);
  const std::uint64_t v = n == 0 ? (input[0] & 0x7Fu) : assemble(input.data(), n);
  return Parsed<std::uint64_t>{input.subspan(n + 1), v};
}

ParseResult<std::int64_t> read_signed_vint(ByteSpan input) {
  if (input.empty()) return parse_fail(input, ParseCode::Eof);
  const std::uint8_t first = input[0];
  if (first < 0x80) return Parsed<std::int64_t>{input.subspan(1), zigzag_decode(first)};
  const int n = extra_bytes(first);
  if (input.size() <= static_cast<size_t>(n)) {
    // A truncated signed vint reports Verify for first bytes E0 to FE except F0, and Eof
    // otherwise; the unsigned reader reports Eof for them all.
    const bool verify = first >= 0xE0 && first <= 0xFE && first != 0xF0;
    return parse_fail(input, verify ? ParseCode::Verify : ParseCode::Eof);
  }
  return Parsed<std::int64_t>{input.subspan(n + 1), zigzag_decode(assemble(input.data(), n))};
}

ParseResult<std::int64_t> parse_length(ByteSpan input) {
  auto r = read_signed_vint(input);
  if (!r) return r;
  if (r->value < 0) return parse_fail(input, ParseCode::Verify);
  if (r->value > kMaxLengthPrefix) return parse_fail(input, ParseCode::TooLarge);
  return r;
}

void write_unsigned_vint(std::uint64_t value, std::vector<std::uint8_t>& out) {
  const int k = unsigned_vint_size(value);
  if (k == 1) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  if (k == 9) {
    out.push_back(0xFF);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    return;
  }
  // The first byte holds k - 1 one-bits, a 0 and the top value bits: 300 has k = 2, so 0x80 | 1
  // gives 81, and the loop adds 2C.
  const auto first = static_cast<std::uint8_t>(((0xFFu << (9 - k)) & 0xFFu) |
                                               ((value >> (8 * (k - 1))) & ((1u << (8 - k)) - 1)));
  out.push_back(first);
  for (int i = k - 2; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace hx
