#include "base/utf8_validation.h"

#include <fmt/format.h>

#include <cstring>

namespace hx {
namespace {

inline bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Whether the second byte of a sequence is allowed after `first`: the ranges
// that exclude overlong forms, surrogates and code points above U+10FFFF.
inline bool second_byte_ok(std::uint8_t first, std::uint8_t second) {
  switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

}  // namespace

int utf8_sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::optional<Utf8Problem> find_utf8_problem(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: pass eight such bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const int width = utf8_sequence_length(first);
    if (width == 0) return Utf8Problem{i, 1};
    // Each following byte is checked in turn; running out of bytes is
    // "incomplete", a wrong byte ends the bad sequence before it.
    for (int k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Problem{i, std::nullopt};
      const std::uint8_t b = bytes[i + k];
      const bool ok = k == 1 ? second_byte_ok(first, b) : is_continuation(b);
      if (!ok) return Utf8Problem{i, static_cast<std::size_t>(k)};
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

std::string describe_utf8_problem(const Utf8Problem& problem) {
  if (problem.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *problem.error_len, problem.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", problem.valid_up_to);
}

}  // namespace hx
