/*
 * Turns lexer tokens into the text that parser messages quote. The kind selects a name from a
 * table, and kinds that carry a value add it in parentheses, read from the payload alternative
 * that belongs to that kind.
 */
#include "cql/select/select_token.h"

#include <array>

#include <fmt/format.h>

#include "base/number_text.h"
#include "base/debug_quote.h"

namespace hx::cql {
namespace {

// Indexed by TokenKind, so the order must match the enum exactly. Newline and Whitespace keep
// their entries though no token has those kinds: without them Colon and BigInteger would shift by
// two.
constexpr std::array<std::string_view, 65> kTokenNames = {
    "Select", "Distinct", "From", "Where", "GroupBy", "Having", "OrderBy", "Limit", "PerPartitionLimit", "Offset",
    "And", "Or", "Not", "Like", "In", "Between", "As", "Asc", "Desc", "Allow", "Filtering",
    "Count", "Sum", "Avg", "Min", "Max", "Is", "Null", "Contains", "Key", "Writetime", "Ttl",
    "Equal", "NotEqual", "LessThan", "LessThanEqual", "GreaterThan", "GreaterThanEqual",
    "Plus", "Minus", "Multiply", "Divide", "Modulo",
    "Integer", "Float", "String", "Boolean", "Uuid", "Blob", "Identifier",
    "LeftParen", "RightParen", "LeftBracket", "RightBracket", "LeftBrace", "RightBrace", "Comma", "Semicolon",
    "Dot", "Question", "Eof", "Newline", "Whitespace", "Colon", "BigInteger",
};

// Bytes print as decimal numbers: 0x01AB gives [1, 171], and no bytes give [].
template <typename Bytes>
std::string byte_list(const Bytes& bytes) {
  return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace

std::string_view token_kind_name(TokenKind kind) { return kTokenNames[static_cast<std::size_t>(kind)]; }

std::string token_text(const Token& token) {
  const std::string_view name = token_kind_name(token.kind);
  // Each accessor throws std::bad_variant_access when the payload does not match the kind. Values
  // are printed, not spellings: 01 gives Integer(1).
  switch (token.kind) {
    case TokenKind::Integer: return fmt::format("{}({})", name, token.integer());
    case TokenKind::Float: {
      std::string out = "Float(";
      append_float_debug(out, token.float_value());
      return out + ")";
    }
    case TokenKind::String:
    case TokenKind::BigInteger:
    case TokenKind::Identifier: return fmt::format("{}({})", name, debug_quote(token.text()));
    case TokenKind::Boolean: return fmt::format("{}({})", name, token.boolean() ? "true" : "false");
    case TokenKind::Uuid: return fmt::format("{}({})", name, byte_list(token.uuid()));
    case TokenKind::Blob: return fmt::format("{}({})", name, byte_list(token.bytes()));
    // Keywords, operators, punctuation and Eof have no value to show.
    default: return std::string(name);
  }
}

std::string token_some_text(const Token& token) { return "Some(" + token_text(token) + ")"; }

}  // namespace hx::cql
