// Lower-case hexadecimal text of bytes, two digits per byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hx {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes);

// Bytes as a bracketed list of their decimal values: [1, 2, 255].
void append_byte_list(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace hx
