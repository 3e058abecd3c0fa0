// Decimal text of integers and decimals of any size held as big-endian
// two's-complement bytes (the CQL varint and decimal encodings).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hx {

// Padding zeros beyond this count (from a decimal's scale) make the plain
// text unreasonably long; such decimals are written in exponent form.
inline constexpr std::int64_t kMaxDecimalPaddingZeros = 65536;

// The integer in decimal with "-" when negative; "0" for no bytes.
void append_varint_text(std::string& out, std::span<const std::uint8_t> bytes);

// unscaled * 10^-scale in plain decimal: 123.45, 0.005, -0.005, 1200, 0.00;
// "0" for no unscaled bytes. When the scale asks for more than
// `max_padding_zeros` zeros, the digits are written as d.ddd followed by
// "E", the exponent's sign and the exponent (1.2E+70000, -5E-99999).
void append_decimal_text(std::string& out, std::int32_t scale, std::span<const std::uint8_t> unscaled,
                         std::int64_t max_padding_zeros = kMaxDecimalPaddingZeros);

}  // namespace hx
