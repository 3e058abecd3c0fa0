// A strict JSON reader for schema files. It keeps every member of an object
// in file order, duplicates included, because the record decoding refuses a
// key given twice only when the record lists that key. Syntax errors carry
// fixed descriptions and a line and column ("expected `:` at line 3 column
// 7"), which reach users inside "Invalid JSON in ..." messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx {

// Arrays and objects may nest at most this deep minus one: the 128th level
// is refused as "recursion limit exceeded".
inline constexpr std::size_t kMaxJsonNesting = 128;

struct JsonNode {
  enum class Kind : std::uint8_t { Null, Bool, PosInt, NegInt, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t pos_int = 0;  // PosInt: a non-negative integer
  std::int64_t neg_int = 0;   // NegInt: a negative integer
  double number = 0;          // Float: any number with a fraction or exponent, or too large an integer
  std::string string;
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // in file order, duplicates kept
};

// Reads one JSON value from the text. The caller then calls `finish` to
// refuse anything but whitespace after it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The value, or the syntax error's text with its position.
  std::expected<JsonNode, std::string> read_value();
  // Empty when only whitespace follows the value; else the "trailing
  // characters" error text.
  std::expected<void, std::string> finish();

 private:
  std::expected<JsonNode, std::string> value(std::size_t depth);
  std::expected<JsonNode, std::string> array(std::size_t depth);
  std::expected<JsonNode, std::string> object(std::size_t depth);
  std::expected<std::string, std::string> string();
  std::expected<JsonNode, std::string> number();
  std::expected<void, std::string> ident(std::string_view rest);
  std::expected<std::uint16_t, std::string> hex_escape();

  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // The error text for the character at the current position.
  std::string error_here(std::string_view description) const;
  // The error text for the end of the input (the position of the last byte).
  std::string error_eof(std::string_view description) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace hx
