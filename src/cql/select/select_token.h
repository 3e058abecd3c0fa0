// Tokens of the SELECT lexer and their text form, which parser messages quote
// (Expected From, found Comma; Integer(42); Identifier("x")).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "types/value.h"

namespace hx::cql {

// The order is fixed: it is the variant index of the token.
enum class TokenKind : std::uint8_t {
  Select, Distinct, From, Where, GroupBy, Having, OrderBy, Limit, PerPartitionLimit, Offset,
  And, Or, Not, Like, In, Between, As, Asc, Desc, Allow, Filtering,
  Count, Sum, Avg, Min, Max, Is, Null, Contains, Key, Writetime, Ttl,
  Equal, NotEqual, LessThan, LessThanEqual, GreaterThan, GreaterThanEqual,
  Plus, Minus, Multiply, Divide, Modulo,
  Integer, Float, String, Boolean, Uuid, Blob, Identifier,
  LeftParen, RightParen, LeftBracket, RightBracket, LeftBrace, RightBrace, Comma, Semicolon, Dot, Question,
  Eof,
  Newline, Whitespace,  // never produced: white space is skipped
  Colon,
  BigInteger,  // an integer beyond 64 bits; its decimal digits as text
};

std::string_view token_kind_name(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Eof;
  // Integer: int64; Float: double; String, Identifier and BigInteger: text; Boolean:
  // bool; Uuid: 16 bytes; Blob: bytes.
  std::variant<std::monostate, std::int64_t, double, std::string, bool, hx::Uuid, hx::Bytes> payload;
  // Float: the number as written (NaN and Infinity by those names), from
  // which a decimal takes its exact digits and scale.
  std::string float_text;
  // Integer, BigInteger, Float, Boolean, Uuid and Blob: the literal exactly
  // as written (01, 1E-2, TRUE, 0XAB; NaN and Infinity in those spellings),
  // by which Cassandra names a select item that holds it.
  std::string literal_text;

  static Token of(TokenKind kind) { return Token{kind, std::monostate{}, {}, {}}; }

  std::int64_t integer() const { return std::get<std::int64_t>(payload); }
  double float_value() const { return std::get<double>(payload); }
  const std::string& text() const { return std::get<std::string>(payload); }
  bool boolean() const { return std::get<bool>(payload); }
  const hx::Uuid& uuid() const { return std::get<hx::Uuid>(payload); }
  const hx::Bytes& bytes() const { return std::get<hx::Bytes>(payload); }
};

// Integer(42), Float(2.0), String("a\"b"), Blob([1, 171]), Comma.
std::string token_text(const Token& token);
// The optional form of a present token: Some(Integer(1)).
std::string token_some_text(const Token& token);

}  // namespace hx::cql
