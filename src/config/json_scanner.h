// The token layer of the strict configuration JSON reader.
//
// Reading is pull-based: the record reader asks for the value it expects next
// (a bool, a u32, a record, ...) and the scanner reads exactly that from the
// text, so that the first problem is reported in document order with the
// line and column where reading stopped. Positions follow two rules:
//   - an error about a byte not yet consumed (`peek_error`) points at that
//     byte;
//   - an error about what was just read (`error`) points at the last byte
//     consumed.
// Lines count from 1; columns count bytes from 1 within the line (column 0
// means nothing of the line was consumed yet).
//
// Some errors are raised without a position (a duplicate or missing field, a
// wrong array length): the record reader places them with `fix_position` once
// it has finished with the record's closing bracket, so they point past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hx {

// One reading failure. `positioned` is false until a position is attached.
struct JsonReadError {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

template <typename T>
using JsonRead = std::expected<T, JsonReadError>;

// A JSON number as read: a non-negative integer that fits 64 bits, a negative
// integer that fits 64 bits, or anything else as a double (fractions,
// exponents, integers beyond 64 bits, and -0).
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  // How reading errors describe it: "integer `5`", "floating point `1.5`".
  std::string describe() const;
};

// Nesting depth at which arrays and objects are refused ("recursion limit
// exceeded"); 127 levels still read. Bounds the reader's recursion.
inline constexpr int kMaxJsonNesting = 128;

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  // The next byte without consuming it, if any.
  std::optional<std::uint8_t> peek() const;
  void eat() { ++index_; }
  // Consumes JSON whitespace (space, tab, line feed, carriage return) and
  // peeks at the byte after it.
  std::optional<std::uint8_t> skip_whitespace();

  // Errors at the last consumed byte, at the next byte, and without a
  // position.
  JsonReadError error(std::string message) const;
  JsonReadError peek_error(std::string message) const;
  static JsonReadError unpositioned(std::string message);
  // Places an unpositioned error at the last consumed byte.
  JsonReadError fix_position(JsonReadError e) const;

  // Consumes the rest of a literal whose first byte was eaten ("ull" of null).
  JsonRead<void> parse_ident(std::string_view rest);
  // Reads a string whose opening quote was eaten, decoding escapes; the
  // result is valid UTF-8.
  JsonRead<std::string> parse_string();
  // Reads a number whose leading '-' (when `positive` is false) was eaten.
  JsonRead<JsonNumber> parse_number(bool positive);
  // Skips one whole value of any shape (nesting still bounded).
  JsonRead<void> ignore_value();

  // Opening a nested array or object: refuses the level at kMaxJsonNesting
  // (the error points at the bracket, which is not consumed).
  JsonRead<void> enter_nesting();
  void leave_nesting() { ++remaining_depth_; }

  // After a record's array or object: consumes the closing bracket, or fails
  // on what stands in its place.
  JsonRead<void> end_array();
  JsonRead<void> end_object();
  // After the whole value: only whitespace may follow.
  JsonRead<void> end_of_text();
  // The ':' between a key and its value.
  JsonRead<void> parse_colon();

  // The error for a value of the wrong JSON kind where `expected` belongs:
  // reads (consumes) a scalar to describe it, and fails with "invalid type:
  // <found>, expected <expected>", positioned after what it consumed.
  JsonReadError invalid_type_here(std::string_view expected);

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;
  JsonReadError at(std::size_t index, std::string message) const;

  // Appends the decoded string to `out`; with `out` null the string is only
  // checked (skipped values).
  JsonRead<void> parse_string_into(std::string* out);
  JsonRead<void> parse_escape(std::string* out);
  JsonRead<std::uint16_t> parse_hex4();
  JsonRead<void> check_utf8_sequence();
  JsonRead<JsonNumber> scan_number(bool positive, bool convert);
  JsonRead<void> ignore_array();
  JsonRead<void> ignore_object();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxJsonNesting;
};

}  // namespace hx
