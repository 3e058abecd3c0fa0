/*
 * Reads a JSON text by recursive descent into a tree of `JsonNode`. `read_value` passes the first
 * non-blank character to `value`, which picks the reader for it; `array` and `object` call `value`
 * again for what they hold, one level deeper. The methods share `pos_`, a byte offset into the
 * text that moves forward and steps back only to place an error. The first failure ends the
 * reading and is handed up as a message with line and column. `finish` is called after
 * `read_value` to refuse anything but whitespace behind the value.
 */
#include "schema/files/json_document.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/hex_text.h"
#include "base/utf8_text.h"

namespace hx {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string JsonReader::error_here(std::string_view description) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", description, line, pos_ - line_start + 1);
}

std::string JsonReader::error_eof(std::string_view description) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", description, line, text_.size() - line_start);
}

void JsonReader::skip_whitespace() {
  while (!at_end()) {
    const char c = peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

std::expected<JsonNode, std::string> JsonReader::read_value() {
  skip_whitespace();
  return value(0);
}

std::expected<void, std::string> JsonReader::finish() {
  skip_whitespace();
  if (!at_end()) return std::unexpected(error_here("trailing characters"));
  return {};
}

// Expects whitespace to be skipped already. `depth` is the number of arrays and objects around
// this value, 0 at the top.
std::expected<JsonNode, std::string> JsonReader::value(std::size_t depth) {
  if (at_end()) return std::unexpected(error_eof("EOF while parsing a value"));
  JsonNode node;
  switch (peek()) {
    case 'n':
      ++pos_;
      // The first letter is consumed already, so only the rest is matched. Letters after the word,
      // as in "nullx", are left for the caller, which finds no comma, bracket or end there.
      if (auto r = ident("ull"); !r) return std::unexpected(r.error());
      node.kind = JsonNode::Kind::Null;
      return node;
    case 't':
      ++pos_;
      if (auto r = ident("rue"); !r) return std::unexpected(r.error());
      node.kind = JsonNode::Kind::Bool;
      node.boolean = true;
      return node;
    case 'f':
      ++pos_;
      if (auto r = ident("alse"); !r) return std::unexpected(r.error());
      node.kind = JsonNode::Kind::Bool;
      return node;
    case '"': {
      ++pos_;
      auto s = string();
      if (!s) return std::unexpected(s.error());
      node.kind = JsonNode::Kind::String;
      node.string = std::move(*s);
      return node;
    }
    case '[':
    case '{':
      // Bounds the recursion, so that deeply nested input gives an error instead of exhausting the
      // stack. With a limit of N, N - 1 nested containers are read and the Nth is refused.
      if (depth + 1 >= kMaxJsonNesting) {
        return std::unexpected(error_here("recursion limit exceeded"));
      }
      return peek() == '[' ? array(depth + 1) : object(depth + 1);
    default:
      // Nothing is consumed here, because `number` needs the sign and the first digit itself.
      if (peek() == '-' || is_digit(peek())) return number();
      return std::unexpected(error_here("expected value"));
  }
}

std::expected<void, std::string> JsonReader::ident(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) return std::unexpected(error_eof("EOF while parsing a value"));
    if (peek() != expected) return std::unexpected(error_here("expected ident"));
    ++pos_;
  }
  return {};
}

// `first` tells an empty array from a trailing comma: "[]" ends at the first test for "]", while
// in "[1,]" the bracket comes after a consumed comma and is refused.
std::expected<JsonNode, std::string> JsonReader::array(std::size_t depth) {
  ++pos_;  // '['
  JsonNode node;
  node.kind = JsonNode::Kind::Array;
  bool first = true;
  for (;;) {
    skip_whitespace();
    if (at_end()) return std::unexpected(error_eof("EOF while parsing a list"));
    if (peek() == ']') {
      ++pos_;
      return node;
    }
    if (!first) {
      if (peek() != ',') return std::unexpected(error_here("expected `,` or `]`"));
      ++pos_;
      skip_whitespace();
      if (at_end()) return std::unexpected(error_eof("EOF while parsing a value"));
      if (peek() == ']') return std::unexpected(error_here("trailing comma"));
    }
    first = false;
    auto item = value(depth);
    if (!item) return std::unexpected(item.error());
    node.items.push_back(std::move(*item));
  }
}

// Members keep the order of the text, and a repeated key is neither refused nor merged: both
// entries stay in `members`.
std::expected<JsonNode, std::string> JsonReader::object(std::size_t depth) {
  ++pos_;  // '{'
  JsonNode node;
  node.kind = JsonNode::Kind::Object;
  bool first = true;
  for (;;) {
    skip_whitespace();
    if (at_end()) return std::unexpected(error_eof("EOF while parsing an object"));
    if (peek() == '}') {
      ++pos_;
      return node;
    }
    if (!first) {
      if (peek() != ',') return std::unexpected(error_here("expected `,` or `}`"));
      ++pos_;
      skip_whitespace();
      if (at_end()) return std::unexpected(error_eof("EOF while parsing a value"));
      if (peek() == '}') return std::unexpected(error_here("trailing comma"));
    }
    first = false;
    if (peek() != '"') return std::unexpected(error_here("key must be a string"));
    // `string` starts behind the opening quote, so it is passed over here.
    ++pos_;
    auto key = string();
    if (!key) return std::unexpected(key.error());
    skip_whitespace();
    if (at_end()) return std::unexpected(error_eof("EOF while parsing an object"));
    if (peek() != ':') return std::unexpected(error_here("expected `:`"));
    ++pos_;
    skip_whitespace();
    auto member = value(depth);
    if (!member) return std::unexpected(member.error());
    node.members.emplace_back(std::move(*key), std::move(*member));
  }
}

// Reads exactly four digits, each shifting the earlier ones up by four bits: "00E9" gives 0xE9. On
// a bad digit `pos_` stays on it, so the error names its column.
std::expected<std::uint16_t, std::string> JsonReader::hex_escape() {
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(error_eof("EOF while parsing a string"));
    const int h = hex_digit_value(static_cast<unsigned char>(peek()));
    if (h < 0) return std::unexpected(error_here("invalid escape"));
    n = static_cast<std::uint16_t>((n << 4) | h);
    ++pos_;
  }
  return n;
}

// Called after the opening quote; reads through the closing one.
std::expected<std::string, std::string> JsonReader::string() {
  std::string out;
  for (;;) {
    if (at_end()) return std::unexpected(error_eof("EOF while parsing a string"));
    const char c = peek();
    if (c == '"') {
      ++pos_;
      return out;
    }
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
    // control characters. They are copied unchanged, without a check of their UTF-8 form.
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++pos_;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at_end()) return std::unexpected(error_eof("EOF while parsing a string"));
    const char e = peek();
    ++pos_;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto n1 = hex_escape();
        if (!n1) return std::unexpected(n1.error());
        if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
          --pos_;  // blame the escape's last digit
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        // Outside the surrogate range the unit is the code point itself, and no second escape is
        // needed.
        if (*n1 < 0xD800 || *n1 > 0xDBFF) {
          utf8::append(out, *n1);
          break;
        }
        // A lead surrogate must be followed by an escaped trail surrogate.
        if (at_end()) return std::unexpected(error_eof("EOF while parsing a string"));
        if (peek() != '\\') {
          return std::unexpected(error_here("unexpected end of hex escape"));
        }
        ++pos_;
        if (at_end()) return std::unexpected(error_eof("EOF while parsing a string"));
        if (peek() != 'u') {
          return std::unexpected(error_here("unexpected end of hex escape"));
        }
        ++pos_;
        auto n2 = hex_escape();
        if (!n2) return std::unexpected(n2.error());
        if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
          // `hex_escape` left `pos_` behind the last digit; the step back puts the error on that
          // digit, as above.
          --pos_;
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        // Each surrogate carries ten bits. For D83D and DE00 that is 0x3D << 10 = 0xF400, joined
        // with 0x200 to 0xF600, and adding 0x10000 gives 0x1F600.
        const std::uint32_t cp = ((static_cast<std::uint32_t>(*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
        if (cp > 0x10FFFF) return std::unexpected(error_here("invalid unicode code point"));
        utf8::append(out, cp);
        break;
      }
      default:
        // The character after the backslash was consumed before the switch; stepping back makes
        // the error name it.
        --pos_;
        return std::unexpected(error_here("invalid escape"));
    }
  }
}

// Checks the form by hand first, since the C conversions below also take forms JSON refuses, such
// as "+1" or "0x10". They then run on exactly the characters accepted.
std::expected<JsonNode, std::string> JsonReader::number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  if (at_end()) return std::unexpected(error_eof("EOF while parsing a value"));
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone before a fraction or exponent: "0.5" is read, "05" is
    // refused.
    if (!at_end() && is_digit(peek())) return std::unexpected(error_here("invalid number"));
  } else if (is_digit(peek())) {
    while (!at_end() && is_digit(peek())) ++pos_;
  } else {
    return std::unexpected(error_here("invalid number"));
  }
  bool is_float = false;
  if (!at_end() && peek() == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return std::unexpected(error_eof("EOF while parsing a value"));
    if (!is_digit(peek())) return std::unexpected(error_here("invalid number"));
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end()) return std::unexpected(error_eof("EOF while parsing a value"));
    if (!is_digit(peek())) return std::unexpected(error_here("invalid number"));
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  // The conversions need a terminated string, which a slice of the text is not.
  const std::string literal(text_.substr(start, pos_ - start));
  JsonNode node;
  if (!is_float) {
    // They set errno on overflow but do not clear it on success, so an old value would look like a
    // failure.
    errno = 0;
    char* end = nullptr;
    if (negative) {
      const long long v = std::strtoll(literal.c_str(), &end, 10);
      // "-0" is no integer: it reads as the double negative zero.
      if (errno == 0 && v != 0) {
        node.kind = JsonNode::Kind::NegInt;
        node.neg_int = v;
        return node;
      }
    } else {
      // 18446744073709551615 still fits; one more sets errno, and the number falls through to the
      // double conversion.
      const unsigned long long v = std::strtoull(literal.c_str(), &end, 10);
      if (errno == 0) {
        node.kind = JsonNode::Kind::PosInt;
        node.pos_int = v;
        return node;
      }
    }
  }
  // Fractions, exponents and integers beyond 64 bits are read as doubles.
  errno = 0;
  const double d = std::strtod(literal.c_str(), nullptr);
  // "1e400" overflows to infinity and is refused, while a number too small for a double, such as
  // "1e-400", is accepted as zero.
  if (std::isinf(d)) return std::unexpected(error_here("number out of range"));
  node.kind = JsonNode::Kind::Float;
  node.number = d;
  return node;
}

}  // namespace hx
