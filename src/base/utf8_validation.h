// UTF-8 validation that reports where and how bytes go wrong, in the terms
// the key codec's messages use: the offset of the first bad sequence and its
// length, or no length when the bytes end inside a sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hx {

struct Utf8Problem {
  std::size_t valid_up_to = 0;              // offset of the first bad sequence
  std::optional<std::size_t> error_len;     // 1..3; absent: the bytes end inside a sequence
};

// Absent when every byte is part of a well-formed sequence (no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::optional<Utf8Problem> find_utf8_problem(std::span<const std::uint8_t> bytes);

inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) { return !find_utf8_problem(bytes); }

inline std::span<const std::uint8_t> utf8_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline bool is_valid_utf8(std::string_view text) { return is_valid_utf8(utf8_bytes(text)); }

// Byte index of the first invalid UTF-8 sequence in `text`, or none.
inline std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  if (auto problem = find_utf8_problem(utf8_bytes(text))) return problem->valid_up_to;
  return std::nullopt;
}

// The length of the well-formed sequences that `lead` can start: 1 for ASCII,
// 2 to 4 for C2..F4, 0 for a byte that starts none (a continuation byte, C0,
// C1 and F5..FF).
int utf8_sequence_length(std::uint8_t lead);

// "invalid utf-8 sequence of N bytes from index K" or
// "incomplete utf-8 byte sequence from index K".
std::string describe_utf8_problem(const Utf8Problem& problem);

}  // namespace hx
