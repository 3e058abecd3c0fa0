#include "query/statement_shape.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>

#include "base/ascii_case.h"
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

// A literal's text as written, which names a select item holding it (01
// and 1 name two items): literals that are no parameters differ by it too.
void append_written(std::string& key, std::string_view written) {
  if (written.empty()) return;
  append_size(key, written.size());
  key.append(written);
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
  append_written(key, token.literal_text);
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

// A token of an ASCII text as a shape takes it, read straight from the
// text's bytes: what the lexer's token for the same characters holds, with
// the text viewed where it stands as written and kept in `own` where it
// does not (a name folded to lower case, a string with a doubled quote, a
// blob's bytes).
struct AsciiToken {
  TokenKind kind = TokenKind::Eof;
  std::int64_t integer = 0;  // Integer
  bool boolean = false;      // Boolean
  Uuid uuid{};               // Uuid
  std::string_view text;     // String, Identifier and BigInteger: the text; Blob: the bytes
  std::string own;
  std::string_view written;  // Integer, BigInteger, Boolean, Uuid and Blob: the literal as written
};

bool is_space_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit_byte(int c) { return c >= '0' && c <= '9'; }
bool is_hex_byte(int c) { return is_digit_byte(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word_byte(int c) {
  return is_digit_byte(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool all_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The SELECT lexer's reading of an ASCII text, a token at a time, for the
// tokens a shape holds: no code-point copy of the text, no token object and
// no string for a name or string that stands in the text as it is. It takes
// on only what it reads exactly as the lexer does, and gives up (next()
// false) on the rest: a float, a NaN or Infinity, anything the lexer
// rejects. Text with a byte beyond ASCII is never given to it.
class AsciiScanner {
 public:
  explicit AsciiScanner(std::string_view text) : text_(text) {}

  bool next(AsciiToken& token) {
    skip_space();
    token.kind = TokenKind::Eof;
    token.written = {};
    if (pos_ >= text_.size()) return true;
    const char c = text_[pos_];
    // -0x..., which the lexer refuses.
    if (c == '-' && at(1) == '0' && (at(2) == 'x' || at(2) == 'X')) return false;
    if (const cql::SymbolToken symbol = cql::symbol_token(c, static_cast<char32_t>(at(1))); symbol.length > 0) {
      pos_ += symbol.length;
      token.kind = symbol.kind;
      return true;
    }
    switch (c) {
      case '\'': return quoted(token, TokenKind::String);
      // A double-quoted name is an identifier, kept exactly as written.
      case '"': return quoted(token, TokenKind::Identifier) && !token.text.empty();
      default: break;
    }
    if (is_hex_byte(c)) {
      if (at_uuid()) return uuid(token);
      if (c == '0' && (at(1) == 'x' || at(1) == 'X')) return blob(token);
      if (is_digit_byte(c)) return number(token);
    }
    if (is_word_byte(c)) return word(token);
    return false;
  }

 private:
  int at(std::size_t ahead) const {
    return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
  }

  // White space and comments, as the lexer skips them.
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_space_byte(c)) {
        ++pos_;
      } else if ((c == '-' && at(1) == '-') || (c == '/' && at(1) == '/')) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && at(1) == '*') {
        pos_ += 2;
        while (pos_ < text_.size() && !(text_[pos_] == '*' && at(1) == '/')) ++pos_;
        if (pos_ < text_.size()) pos_ += 2;
      } else {
        return;
      }
    }
  }

  // A quoted string or name: a doubled quote stands for one.
  bool quoted(AsciiToken& token, TokenKind kind) {
    const char quote = text_[pos_++];
    const std::size_t start = pos_;
    bool doubled = false;
    for (;;) {
      if (pos_ >= text_.size()) return false;
      if (text_[pos_++] != quote) continue;
      if (pos_ < text_.size() && text_[pos_] == quote) {
        doubled = true;
        ++pos_;
        continue;
      }
      break;
    }
    token.kind = kind;
    token.text = text_.substr(start, pos_ - 1 - start);
    if (doubled) {
      token.own.clear();
      for (std::size_t i = 0; i < token.text.size(); ++i) {
        token.own.push_back(token.text[i]);
        if (token.text[i] == quote) ++i;
      }
      token.text = token.own;
    }
    return true;
  }

  bool at_uuid() const {
    if (text_.size() - pos_ < kUuidTextLength) return false;
    for (std::size_t i = 0; i < kUuidTextLength; ++i) {
      const char c = text_[pos_ + i];
      const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_position ? c != '-' : !is_hex_byte(c)) return false;
    }
    const int after = at(kUuidTextLength);
    return !(is_word_byte(after) || after == '-');
  }

  bool uuid(AsciiToken& token) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < kUuidTextLength; i += 2) {
      if (text_[pos_ + i] == '-') ++i;
      token.uuid[out++] = static_cast<std::uint8_t>(hex_value(text_[pos_ + i]) << 4 | hex_value(text_[pos_ + i + 1]));
    }
    token.written = text_.substr(pos_, kUuidTextLength);
    pos_ += kUuidTextLength;
    token.kind = TokenKind::Uuid;
    return true;
  }

  bool blob(AsciiToken& token) {
    const std::size_t literal = pos_;
    pos_ += 2;
    const std::size_t start = pos_;
    while (is_hex_byte(at(0))) ++pos_;
    if ((pos_ - start) % 2 != 0) return false;
    token.own.clear();
    for (std::size_t i = start; i < pos_; i += 2) {
      token.own.push_back(static_cast<char>(hex_value(text_[i]) << 4 | hex_value(text_[i + 1])));
    }
    token.kind = TokenKind::Blob;
    token.text = token.own;
    token.written = text_.substr(literal, pos_ - literal);
    return true;
  }

  // An integer; a float (a point, an exponent) is left to the lexer.
  bool number(AsciiToken& token) {
    const std::size_t start = pos_;
    while (is_digit_byte(at(0))) ++pos_;
    if (at(0) == '.' && (at(1) != '.' || at(2) == '.')) return false;
    if (at(0) == 'e' || at(0) == 'E') {
      const std::size_t ahead = at(1) == '+' || at(1) == '-' ? 2 : 1;
      if (is_digit_byte(at(ahead))) return false;
    }
    token.text = text_.substr(start, pos_ - start);
    token.written = token.text;
    const auto res = std::from_chars(token.text.data(), token.text.data() + token.text.size(), token.integer);
    token.kind = res.ec == std::errc{} ? TokenKind::Integer : TokenKind::BigInteger;
    return res.ec == std::errc{} || res.ec == std::errc::result_out_of_range;
  }

  std::string_view read_word() {
    const std::size_t start = pos_;
    while (is_word_byte(at(0))) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Consumes the words when they come next (ASCII case aside); otherwise
  // consumes nothing.
  bool followed_by(std::initializer_list<std::string_view> words) {
    const std::size_t start = pos_;
    for (const std::string_view word : words) {
      skip_space();
      if (!ascii_iequals(read_word(), word)) {
        pos_ = start;
        return false;
      }
    }
    return true;
  }

  bool word(AsciiToken& token) {
    const std::string_view word = read_word();
    if (ascii_iequals(word, "PER") && followed_by({"PARTITION", "LIMIT"})) {
      token.kind = TokenKind::PerPartitionLimit;
      return true;
    }
    if ((ascii_iequals(word, "ORDER") || ascii_iequals(word, "GROUP")) && followed_by({"BY"})) {
      token.kind = ascii_lower_char(word.front()) == 'o' ? TokenKind::OrderBy : TokenKind::GroupBy;
      return true;
    }
    token.kind = cql::word_kind(word);
    switch (token.kind) {
      case TokenKind::Float: return false;
      case TokenKind::Boolean:
        token.boolean = ascii_iequals(word, "TRUE");
        token.written = word;
        return true;
      case TokenKind::Identifier:
        // A name written without quotes is folded to lower case.
        token.text = word;
        if (std::any_of(word.begin(), word.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
          token.own.assign(word);
          for (char& ch : token.own) ch = ascii_lower_char(ch);
          token.text = token.own;
        }
        return true;
      default: return true;
    }
  }

  // Length of a UUID in its 8-4-4-4-12 text form.
  static constexpr std::size_t kUuidTextLength = 36;

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<Value> parameter_value(const AsciiToken& token) {
  switch (token.kind) {
    case TokenKind::Integer: return Value::bigint(token.integer);
    case TokenKind::String: return Value::text(std::string(token.text));
    case TokenKind::Boolean: return Value::boolean(token.boolean);
    case TokenKind::Uuid: return Value::uuid(token.uuid);
    case TokenKind::Blob: return Value::blob(Bytes(token.text.begin(), token.text.end()));
    default: return std::nullopt;
  }
}

// Writes what append_token writes for the lexer's token of the same text.
void append_token(std::string& key, const AsciiToken& token) {
  key.push_back(static_cast<char>(token.kind));
  switch (token.kind) {
    case TokenKind::Integer: append_raw(key, token.integer); break;
    case TokenKind::String:
    case TokenKind::Identifier:
    case TokenKind::BigInteger:
    case TokenKind::Blob:
      append_size(key, token.text.size());
      key.append(token.text);
      break;
    case TokenKind::Boolean: key.push_back(token.boolean ? '\1' : '\0'); break;
    case TokenKind::Uuid: key.append(reinterpret_cast<const char*>(token.uuid.data()), token.uuid.size()); break;
    default: break;
  }
  append_written(key, token.written);
}

// The lexer's tokens of a text, one at a time; null when the text does not lex.
class LexedTokens {
 public:
  explicit LexedTokens(std::string_view text) : lexer_(text) {}
  const Token* next() {
    Result<Token> token = lexer_.next_token();
    if (!token) return nullptr;
    current_ = std::move(*token);
    return &current_;
  }
  // Keeps the token next() gave last, for held().
  void hold() { held_ = std::move(current_); }
  const Token& held() const { return held_; }

 private:
  cql::Lexer lexer_;
  Token current_;
  Token held_;
};

// An ASCII text's tokens as AsciiScanner reads them; null where it gives up.
class ScannedTokens {
 public:
  explicit ScannedTokens(std::string_view text) : scanner_(text) {}
  const AsciiToken* next() {
    AsciiToken& token = tokens_[1 - held_];
    return scanner_.next(token) ? &token : nullptr;
  }
  void hold() { held_ = 1 - held_; }
  const AsciiToken& held() const { return tokens_[held_]; }

 private:
  AsciiScanner scanner_;
  AsciiToken tokens_[2];
  int held_ = 0;
};

template <typename Tokens>
std::optional<StatementShape> shape_of(Tokens& tokens, std::size_t text_size) {
  StatementShape shape;
  shape.key.reserve(text_size + 32);
  // The lexer never gives white space: it stands for "no token" here.
  TokenKind previous = TokenKind::Whitespace;
  TokenKind before_previous = TokenKind::Whitespace;
  // A literal after `name <op>`, until the token after it says whether it
  // stands alone.
  bool holding = false;
  for (;;) {
    const auto* token = tokens.next();
    if (token == nullptr) return std::nullopt;
    if (holding) {
      const auto& held = tokens.held();
      if (ends_term(token->kind)) {
        shape.key.push_back(kParameterMark);
        shape.key.push_back(static_cast<char>(held.kind));
        shape.literals.push_back(*parameter_value(held));
      } else {
        append_token(shape.key, held);
      }
      holding = false;
    }
    const bool candidate = is_parameter_kind(token->kind) && is_comparison(previous) &&
                           before_previous == TokenKind::Identifier;
    before_previous = previous;
    previous = token->kind;
    if (candidate) {
      tokens.hold();
      holding = true;
      continue;
    }
    append_token(shape.key, *token);
    if (token->kind == TokenKind::Eof) return shape;
  }
}

}  // namespace

std::optional<StatementShape> statement_shape(std::string_view text) {
  // Most statements are ASCII and read from their bytes; the scan leaves
  // what it does not read as the lexer does to the lexer.
  if (all_ascii(text)) {
    ScannedTokens scanned(text);
    if (auto shape = shape_of(scanned, text.size())) return shape;
  }
  return lexed_statement_shape(text);
}

std::optional<StatementShape> lexed_statement_shape(std::string_view text) {
  LexedTokens lexed(text);
  return shape_of(lexed, text.size());
}

namespace {

// A parameter value as a key holds it: its kind, then its payload framed by
// its length where it has one; false, with the kind alone written, for a
// kind no parameter has.
bool append_literal(std::string& key, const Value& v) {
  key.push_back(static_cast<char>(v.kind()));
  switch (v.kind()) {
    case Value::Kind::BigInt: append_raw(key, v.get<Value::Kind::BigInt>()); return true;
    case Value::Kind::Float: append_raw(key, v.get<Value::Kind::Float>()); return true;
    case Value::Kind::Boolean: key.push_back(v.get<Value::Kind::Boolean>() ? '\1' : '\0'); return true;
    case Value::Kind::Text:
      append_size(key, v.get<Value::Kind::Text>().size());
      key.append(v.get<Value::Kind::Text>());
      return true;
    case Value::Kind::Uuid: {
      const Uuid& u = v.get<Value::Kind::Uuid>();
      key.append(reinterpret_cast<const char*>(u.data()), u.size());
      return true;
    }
    case Value::Kind::Blob: {
      const Bytes& b = v.get<Value::Kind::Blob>();
      append_size(key, b.size());
      key.append(reinterpret_cast<const char*>(b.data()), b.size());
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::string literal_key(const StatementShape& shape) {
  std::string key = shape.key;
  for (const Value& v : shape.literals) {
    key.push_back(kParameterMark);
    append_literal(key, v);
  }
  return key;
}

bool append_literal_identity(std::string& out, const Value& v) {
  const std::size_t start = out.size();
  if (append_literal(out, v)) return true;
  out.resize(start);
  return false;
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
