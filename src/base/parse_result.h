// Results of the small byte-slice parsers: each takes the remaining input and
// returns the rest after what it consumed plus a value, or a recoverable
// failure that points at the input where it failed and names a code.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace hx {

using ByteSpan = std::span<const std::uint8_t>;

// Failure codes; the names are what messages show when a failure is rendered.
enum class ParseCode : std::uint8_t {
  Eof,
  Verify,
  TooLarge,
  Tag,
  TakeWhile1,
  Alt,
  MapRes,
  Count,
  LengthValue,
  Char,
  Digit,
  Many0,
  Many1,
  SeparatedList,
  Fail,
  // Nested values deeper than the decoders allow (kMaxValueNesting).
  TooDeep,
};

std::string_view parse_code_name(ParseCode code);

struct ParseFailure {
  const std::uint8_t* at = nullptr;  // where in the caller's input it failed
  ParseCode code = ParseCode::Fail;
};

template <typename T>
struct Parsed {
  ByteSpan rest;
  T value;
};

template <typename T>
using ParseResult = std::expected<Parsed<T>, ParseFailure>;

inline std::unexpected<ParseFailure> parse_fail(ByteSpan at, ParseCode code) {
  return std::unexpected(ParseFailure{at.data(), code});
}

}  // namespace hx
