#include "query/statement_shape.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <variant>

#include "cql/select/select_lexer.h"

namespace hx::query {
namespace {

using cql::Token;
using cql::TokenKind;

bool is_comparison(TokenKind kind) {
  switch (kind) {
    case TokenKind::Equal:
    case TokenKind::NotEqual:
    case TokenKind::LessThan:
    case TokenKind::LessThanEqual:
    case TokenKind::GreaterThan:
    case TokenKind::GreaterThanEqual: return true;
    default: return false;
  }
}

// What may follow a comparison for its literal to stand alone: anything
// else (an operator, a dot, a bracket) makes it part of a larger term.
bool ends_term(TokenKind kind) {
  switch (kind) {
    case TokenKind::And:
    case TokenKind::Or:
    case TokenKind::RightParen:
    case TokenKind::GroupBy:
    case TokenKind::Having:
    case TokenKind::OrderBy:
    case TokenKind::PerPartitionLimit:
    case TokenKind::Limit:
    case TokenKind::Offset:
    case TokenKind::Allow:
    case TokenKind::Semicolon:
    case TokenKind::Eof: return true;
    default: return false;
  }
}

// The value the parser makes of a literal token, for the kinds that become
// parameters; none for the others (BigInteger may become a null).
std::optional<Value> parameter_value(const Token& token) {
  switch (token.kind) {
    case TokenKind::Integer: return Value::bigint(token.integer());
    case TokenKind::Float: return Value::float64(token.float_value());
    case TokenKind::String: return Value::text(token.text());
    case TokenKind::Boolean: return Value::boolean(token.boolean());
    case TokenKind::Uuid: return Value::uuid(token.uuid());
    case TokenKind::Blob: return Value::blob(token.bytes());
    default: return std::nullopt;
  }
}

void append_size(std::string& key, std::size_t n) {
  const auto n64 = static_cast<std::uint64_t>(n);
  key.append(reinterpret_cast<const char*>(&n64), sizeof n64);
}

template <typename T>
void append_raw(std::string& key, const T& v) {
  key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The token as written into the key: its kind, then its payload framed by
// its length, so that no two token streams make one key.
void append_token(std::string& key, const Token& token) {
  key.push_back(static_cast<char>(token.kind));
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_size(key, payload.size());
          key.append(payload);
        } else if constexpr (std::is_same_v<T, hx::Bytes>) {
          append_size(key, payload.size());
          key.append(reinterpret_cast<const char*>(payload.data()), payload.size());
        } else if constexpr (std::is_same_v<T, hx::Uuid>) {
          key.append(reinterpret_cast<const char*>(payload.data()), payload.size());
        } else if constexpr (std::is_same_v<T, bool>) {
          key.push_back(payload ? '\1' : '\0');
        } else {
          append_raw(key, payload);
        }
      },
      token.payload);
  // Two float texts of one double (1.0 and 1.00) are different decimals.
  if (token.kind == TokenKind::Float) {
    append_size(key, token.float_text.size());
    key.append(token.float_text);
  }
}

// A float literal is no parameter: its value is its text, which a decimal
// column takes digit for digit and with its scale, and a double does not
// carry that.
bool is_parameter_kind(TokenKind kind) {
  switch (kind) {
    case TokenKind::Integer:
    case TokenKind::String:
    case TokenKind::Boolean:
    case TokenKind::Uuid:
    case TokenKind::Blob: return true;
    default: return false;
  }
}

// Stands for a parameter in the key, followed by the literal's token kind:
// no token kind has this code.
constexpr char kParameterMark = '\xff';

}  // namespace

std::optional<StatementShape> statement_shape(std::string_view text) {
  cql::Lexer lexer(text);
  StatementShape shape;
  shape.key.reserve(text.size() + 32);
  // The lexer never gives white space: it stands for "no token" here.
  TokenKind previous = TokenKind::Whitespace;
  TokenKind before_previous = TokenKind::Whitespace;
  // A literal after `name <op>`, until the token after it says whether it
  // stands alone.
  std::optional<Token> held;
  for (;;) {
    Result<Token> token = lexer.next_token();
    if (!token) return std::nullopt;
    if (held) {
      if (ends_term(token->kind)) {
        shape.key.push_back(kParameterMark);
        shape.key.push_back(static_cast<char>(held->kind));
        shape.literals.push_back(*parameter_value(*held));
      } else {
        append_token(shape.key, *held);
      }
      held.reset();
    }
    const bool candidate = is_parameter_kind(token->kind) && is_comparison(previous) &&
                           before_previous == TokenKind::Identifier;
    before_previous = previous;
    previous = token->kind;
    if (candidate) {
      held = std::move(*token);
      continue;
    }
    append_token(shape.key, *token);
    if (token->kind == TokenKind::Eof) return shape;
  }
}

std::string literal_key(const StatementShape& shape) {
  std::string key = shape.key;
  for (const Value& v : shape.literals) {
    key.push_back(kParameterMark);
    key.push_back(static_cast<char>(v.kind()));
    switch (v.kind()) {
      case Value::Kind::BigInt: append_raw(key, v.get<Value::Kind::BigInt>()); break;
      case Value::Kind::Float: append_raw(key, v.get<Value::Kind::Float>()); break;
      case Value::Kind::Boolean: key.push_back(v.get<Value::Kind::Boolean>() ? '\1' : '\0'); break;
      case Value::Kind::Text:
        append_size(key, v.get<Value::Kind::Text>().size());
        key.append(v.get<Value::Kind::Text>());
        break;
      case Value::Kind::Uuid: {
        const Uuid& u = v.get<Value::Kind::Uuid>();
        key.append(reinterpret_cast<const char*>(u.data()), u.size());
        break;
      }
      case Value::Kind::Blob: {
        const Bytes& b = v.get<Value::Kind::Blob>();
        append_size(key, b.size());
        key.append(reinterpret_cast<const char*>(b.data()), b.size());
        break;
      }
      default: break;
    }
  }
  return key;
}

bool same_literal(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::BigInt: return a.get<Value::Kind::BigInt>() == b.get<Value::Kind::BigInt>();
    case Value::Kind::Float:
      // Bit for bit: NaN is a value like any other here, and -0 is not 0.
      return std::bit_cast<std::uint64_t>(a.get<Value::Kind::Float>()) ==
             std::bit_cast<std::uint64_t>(b.get<Value::Kind::Float>());
    case Value::Kind::Text: return a.get<Value::Kind::Text>() == b.get<Value::Kind::Text>();
    case Value::Kind::Boolean: return a.get<Value::Kind::Boolean>() == b.get<Value::Kind::Boolean>();
    case Value::Kind::Uuid: return a.get<Value::Kind::Uuid>() == b.get<Value::Kind::Uuid>();
    case Value::Kind::Blob: return a.get<Value::Kind::Blob>() == b.get<Value::Kind::Blob>();
    default: return false;
  }
}

bool same_literals(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_literal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace hx::query
