/*
 * Appends bytes to a caller's string, as hex digit pairs or a decimal list, leaving its earlier
 * contents in front.
 */
#include "base/hex_text.h"

#include "base/number_text.h"

namespace hx {
void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes) {
  const size_t start = out.size();
  // Grown once to the final size, so the loop can write through a raw pointer.
  out.resize(start + bytes.size() * 2);
  char* p = out.data() + start;
  for (const std::uint8_t b : bytes) {
    *p++ = kLowerHexDigits[b >> 4];
    *p++ = kLowerHexDigits[b & 0x0F];
  }
}

void append_byte_list(std::string& out, std::span<const std::uint8_t> bytes) {
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.append(", ");
    append_uint(out, bytes[i]);
  }
  out.push_back(']');
}

}  // namespace hx
