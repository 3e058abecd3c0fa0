// Lower-case hexadecimal text of bytes, two digits per byte, and the value of
// one hexadecimal digit of either case.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hx {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// 0..15 for 0-9, a-f and A-F; -1 for any other character.
inline int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes);

// Bytes as a bracketed list of their decimal values: [1, 2, 255].
void append_byte_list(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace hx
