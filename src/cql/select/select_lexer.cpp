#include "cql/select/select_lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "cql/text_classes.h"
#include "base/ascii_case.h"
#include "base/float_text.h"
#include "base/hex_text.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx::cql {
namespace {

// Length of a UUID in its 8-4-4-4-12 text form.
constexpr std::size_t kUuidTextLength = 36;

struct Keyword {
  std::string_view text;
  TokenKind kind;
};

// Looked up in this order; TRUE and FALSE are handled beside the table.
// KEY is not among them: Cassandra lets a column be named key (and names a
// table's unnamed partition key so), so it is an identifier that the parser
// reads as a word only after CONTAINS.
constexpr std::array<Keyword, 28> kKeywords = {{
    {"SELECT", TokenKind::Select},   {"DISTINCT", TokenKind::Distinct}, {"FROM", TokenKind::From},
    {"WHERE", TokenKind::Where},     {"HAVING", TokenKind::Having},     {"LIMIT", TokenKind::Limit},
    {"OFFSET", TokenKind::Offset},   {"AND", TokenKind::And},           {"OR", TokenKind::Or},
    {"NOT", TokenKind::Not},         {"LIKE", TokenKind::Like},         {"IN", TokenKind::In},
    {"BETWEEN", TokenKind::Between}, {"AS", TokenKind::As},             {"ASC", TokenKind::Asc},
    {"DESC", TokenKind::Desc},       {"ALLOW", TokenKind::Allow},       {"FILTERING", TokenKind::Filtering},
    {"COUNT", TokenKind::Count},     {"SUM", TokenKind::Sum},           {"AVG", TokenKind::Avg},
    {"MIN", TokenKind::Min},         {"MAX", TokenKind::Max},           {"IS", TokenKind::Is},
    {"NULL", TokenKind::Null},       {"CONTAINS", TokenKind::Contains},
    {"WRITETIME", TokenKind::Writetime}, {"TTL", TokenKind::Ttl},
}};

// The length of the longest keyword and multi-word keyword start.
constexpr std::size_t kLongestKeyword = [] {
  std::size_t longest = std::string_view("ORDER").size();
  for (const Keyword& k : kKeywords) longest = std::max(longest, k.text.size());
  return longest;
}();

Token payload_token(TokenKind kind, auto value) {
  Token t = Token::of(kind);
  t.payload = std::move(value);
  return t;
}

// NaN and Infinity, which name a select item in these spellings however
// they were written.
Token float_word(double value, std::string_view name) {
  Token t = payload_token(TokenKind::Float, value);
  t.float_text = std::string(name);
  t.literal_text = t.float_text;
  return t;
}

std::string to_utf8(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    // Statements are mostly ASCII: one byte each, no encoder call.
    if (chars[i] < 0x80) {
      out.push_back(static_cast<char>(chars[i]));
    } else {
      utf8::append(out, chars[i]);
    }
  }
  return out;
}

// The words the lexer reads as more than a name: the keywords, the words
// that start a multi-word keyword, and the literals that are words.
constexpr std::array<std::string_view, 7> kOtherWords = {"PER", "ORDER", "GROUP", "TRUE", "FALSE", "NAN", "INFINITY"};

// Bit n set when a word of those above starts with the n-th letter (either
// case): a word starting with any other character is a name, whatever
// follows, without comparing it with each.
constexpr std::uint32_t kWordInitials = [] {
  std::uint32_t bits = 0;
  for (const Keyword& k : kKeywords) bits |= 1u << (k.text.front() - 'A');
  for (const std::string_view w : kOtherWords) bits |= 1u << (w.front() - 'A');
  return bits;
}();

bool may_be_keyword(std::string_view word) {
  const char first = ascii_lower_char(word.front());
  return first >= 'a' && first <= 'z' && (kWordInitials >> (first - 'a') & 1u) != 0;
}

// A name written without quotes is case-insensitive: CQL folds it to lower
// case, so that KS.T and ks.t name one table. An ASCII name is folded in
// place.
Token unquoted_identifier(std::string word) {
  if (std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : word) c = ascii_lower_char(c);
    return payload_token(TokenKind::Identifier, std::move(word));
  }
  return payload_token(TokenKind::Identifier, unicode::to_lower(word));
}

}  // namespace

Lexer::Lexer(std::string_view text) : chars_(utf8::decode_all(text)) {}

std::string Lexer::token_as_written() const { return text_between(token_start_, pos_); }

std::string Lexer::text_between(std::size_t from, std::size_t to) const {
  to = std::min(to, chars_.size());
  return from < to ? to_utf8(chars_, from, to) : std::string();
}

// Comments are white space, as in Cassandra's lexer: "--" and "//" run to
// the end of the line, "/*" to the next "*/" (or the end of the text).
void Lexer::skip_space() {
  for (;;) {
    const char32_t c = current();
    if (c == kEnd) return;
    if (unicode::is_white_space(c)) {
      ++pos_;
    } else if ((c == '-' && peek(1) == '-') || (c == '/' && peek(1) == '/')) {
      while (current() != kEnd && current() != '\n') ++pos_;
    } else if (c == '/' && peek(1) == '*') {
      pos_ += 2;
      while (current() != kEnd && !(current() == '*' && peek(1) == '/')) ++pos_;
      if (current() != kEnd) pos_ += 2;
    } else {
      return;
    }
  }
}

Result<Token> Lexer::next_token() {
  skip_space();
  token_start_ = pos_;
  const char32_t c = current();
  if (c == kEnd) return Token::of(TokenKind::Eof);

  // -NaN is one word of CQL that is NaN itself, not a negation: a key
  // written or looked up as -NaN holds the one NaN Cassandra stores.
  const auto letter = [&](std::size_t ahead, char lower) {
    return (peek(ahead) | 0x20) == static_cast<char32_t>(lower);
  };
  if (c == '-' && letter(1, 'n') && letter(2, 'a') && letter(3, 'n') && (peek(4) == kEnd || !is_word_char(peek(4)))) {
    pos_ += 4;
    return float_word(std::numeric_limits<double>::quiet_NaN(), "NaN");
  }
  // -0x05 is, to Cassandra's lexer, the number -0 and then x05; - 0x05 is
  // a blob literal negated.
  if (c == '-' && peek(1) == '0' && (peek(2) == 'x' || peek(2) == 'X')) {
    std::size_t end = pos_ + 2;
    while (end < chars_.size() && is_word_char(chars_[end])) ++end;
    const std::string rest = to_utf8(chars_, pos_ + 2, end);
    return fail(Error::cql_parse("mismatched input '" + rest + "' (-0" + rest + " reads as the number -0, then " + rest +
                                 ")"));
  }
  if (const SymbolToken symbol = symbol_token(c, peek(1)); symbol.length > 0) {
    pos_ += symbol.length;
    return Token::of(symbol.kind);
  }
  switch (c) {
    case '\'': return read_string();
    case '"': {
      // A double-quoted name is an identifier, kept exactly as written.
      HX_ASSIGN_OR_RETURN(Token quoted, read_string());
      if (quoted.text().empty()) return fail(Error::cql_parse("Empty quoted identifier"));
      quoted.kind = TokenKind::Identifier;
      return quoted;
    }
    default: break;
  }
  if (is_hex_digit(c)) {
    if (at_uuid()) return as_written(read_uuid());
    if (c == '0' && (peek(1) == 'x' || peek(1) == 'X')) return as_written(read_blob());
    if (is_ascii_digit(c)) return as_written(read_number());
  }
  if (is_ascii_letter(c) || c == '_' || (c >= 0x80 && unicode::is_alphabetic(c))) {
    return as_written(lookup_keyword(read_word()));
  }
  std::string text = "Unexpected character: ";
  utf8::append(text, c);
  return fail(Error::cql_parse(std::move(text)));
}

Result<Token> Lexer::as_written(Result<Token> token) const {
  if (!token || !token->literal_text.empty()) return token;
  switch (token->kind) {
    case TokenKind::Integer:
    case TokenKind::BigInteger:
    case TokenKind::Float:
    case TokenKind::Boolean:
    case TokenKind::Uuid:
    case TokenKind::Blob: token->literal_text = to_utf8(chars_, token_start_, pos_); break;
    default: break;
  }
  return token;
}

Result<Token> Lexer::read_string() {
  const char32_t quote = current();
  ++pos_;
  std::string text;
  for (;;) {
    const char32_t c = current();
    if (c == kEnd) return fail(Error::cql_parse("Unterminated string literal"));
    ++pos_;
    if (c == quote) {
      // A doubled quote stands for one quote character inside the string.
      if (current() != quote) break;
      ++pos_;
    }
    utf8::append(text, c);
  }
  return payload_token(TokenKind::String, std::move(text));
}

bool Lexer::at_uuid() const {
  if (chars_.size() - pos_ < kUuidTextLength) return false;
  for (std::size_t i = 0; i < kUuidTextLength; ++i) {
    const char32_t c = chars_[pos_ + i];
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? c != '-' : !is_hex_digit(c)) return false;
  }
  const char32_t after = peek(kUuidTextLength);
  return after == kEnd || !(is_word_char(after) || after == '-');
}

Token Lexer::read_uuid() {
  hx::Uuid bytes{};
  std::size_t out = 0;
  char32_t high = 0;
  bool have_high = false;
  for (std::size_t i = 0; i < kUuidTextLength; ++i) {
    const char32_t c = chars_[pos_ + i];
    if (c == '-') continue;
    if (!have_high) {
      high = c;
      have_high = true;
    } else {
      bytes[out++] = static_cast<std::uint8_t>(hex_digit_value(high) << 4 | hex_digit_value(c));
      have_high = false;
    }
  }
  pos_ += kUuidTextLength;
  return payload_token(TokenKind::Uuid, bytes);
}

Result<Token> Lexer::read_blob() {
  pos_ += 2;
  const std::size_t start = pos_;
  while (current() != kEnd && is_hex_digit(current())) ++pos_;
  const std::size_t count = pos_ - start;
  if (count % 2 != 0) {
    return fail(Error::cql_parse("Blob literal must have an even number of hex digits, got " + std::to_string(count) +
                                 " in 0x" + to_utf8(chars_, start, pos_)));
  }
  hx::Bytes bytes;
  bytes.reserve(count / 2);
  for (std::size_t i = start; i < pos_; i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(hex_digit_value(chars_[i]) << 4 | hex_digit_value(chars_[i + 1])));
  }
  return payload_token(TokenKind::Blob, std::move(bytes));
}

Result<Token> Lexer::read_number() {
  std::string digits;
  bool has_point = false;
  for (;;) {
    const char32_t c = current();
    if (is_ascii_digit(c)) {
      digits.push_back(static_cast<char>(c));
    } else if (c == '.' && !has_point && (peek(1) != '.' || peek(2) == '.')) {
      // Two dots end the number: 1..5 is a range of a slice. Of three, the
      // first is the number's point: 0...3. ranges from 0. to 3.
      has_point = true;
      digits.push_back('.');
    } else {
      break;
    }
    ++pos_;
  }
  // An exponent: 1e5, 2.5E-3. Only with a digit after it, so that a word
  // that follows a number stays a word.
  if (current() == 'e' || current() == 'E') {
    std::size_t ahead = 1;
    if (peek(1) == '+' || peek(1) == '-') ahead = 2;
    if (is_ascii_digit(peek(ahead))) {
      if (digits.back() == '.') digits.push_back('0');
      digits.push_back('e');
      if (ahead == 2) digits.push_back(static_cast<char>(peek(1)));
      pos_ += ahead;
      while (is_ascii_digit(current())) digits.push_back(static_cast<char>(chars_[pos_++]));
      has_point = true;
    }
  }
  if (has_point) {
    // "7." is a complete number; the converter wants a digit after the point.
    std::string text = digits.back() == '.' ? digits + "0" : digits;
    Token token = payload_token(TokenKind::Float, nearest_double(text));
    token.float_text = std::move(digits);
    return token;
  }
  std::int64_t value = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (res.ec == std::errc::result_out_of_range) return payload_token(TokenKind::BigInteger, std::move(digits));
  if (res.ec != std::errc{}) return fail(Error::cql_parse("Invalid integer: " + digits));
  return payload_token(TokenKind::Integer, value);
}

std::string Lexer::read_word() {
  const std::size_t start = pos_;
  while (current() != kEnd && is_word_char(current())) ++pos_;
  return to_utf8(chars_, start, pos_);
}

bool Lexer::followed_by(std::initializer_list<std::string_view> words) {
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

SymbolToken symbol_token(char32_t c, char32_t next) {
  switch (c) {
    case '%': return {TokenKind::Modulo, 1};
    case '(': return {TokenKind::LeftParen, 1};
    case ')': return {TokenKind::RightParen, 1};
    case '*': return {TokenKind::Multiply, 1};
    case '+': return {TokenKind::Plus, 1};
    case ',': return {TokenKind::Comma, 1};
    case '-': return {TokenKind::Minus, 1};
    case '.': return {TokenKind::Dot, 1};
    case '/': return {TokenKind::Divide, 1};
    case ':': return {TokenKind::Colon, 1};
    case ';': return {TokenKind::Semicolon, 1};
    case '=': return {TokenKind::Equal, 1};
    case '?': return {TokenKind::Question, 1};
    case '[': return {TokenKind::LeftBracket, 1};
    case ']': return {TokenKind::RightBracket, 1};
    case '{': return {TokenKind::LeftBrace, 1};
    case '}': return {TokenKind::RightBrace, 1};
    // "!" alone is no token.
    case '!': return next == '=' ? SymbolToken{TokenKind::NotEqual, 2} : SymbolToken{};
    case '<':
      if (next == '>') return {TokenKind::NotEqual, 2};
      if (next == '=') return {TokenKind::LessThanEqual, 2};
      return {TokenKind::LessThan, 1};
    case '>': return next == '=' ? SymbolToken{TokenKind::GreaterThanEqual, 2} : SymbolToken{TokenKind::GreaterThan, 1};
    default: return {};
  }
}

TokenKind word_kind(std::string_view word) {
  // Longer than every keyword, or starting unlike any: a name, without
  // comparing it with each.
  if (word.empty() || word.size() > kLongestKeyword || !may_be_keyword(word)) return TokenKind::Identifier;
  for (const auto& k : kKeywords) {
    if (ascii_iequals(word, k.text)) return k.kind;
  }
  if (ascii_iequals(word, "TRUE") || ascii_iequals(word, "FALSE")) return TokenKind::Boolean;
  // Float constants that are words, reserved as in Cassandra's grammar.
  if (ascii_iequals(word, "NAN") || ascii_iequals(word, "INFINITY")) return TokenKind::Float;
  return TokenKind::Identifier;
}

Result<Token> Lexer::lookup_keyword(std::string word) {
  // GROUP, ORDER and PER are unreserved: without the words that make them a
  // clause they are names (a column may be called group).
  if (word.size() <= kLongestKeyword) {
    if (ascii_iequals(word, "PER") && followed_by({"PARTITION", "LIMIT"})) return Token::of(TokenKind::PerPartitionLimit);
    if (ascii_iequals(word, "ORDER") && followed_by({"BY"})) return Token::of(TokenKind::OrderBy);
    if (ascii_iequals(word, "GROUP") && followed_by({"BY"})) return Token::of(TokenKind::GroupBy);
  }
  switch (const TokenKind kind = word_kind(word)) {
    case TokenKind::Identifier: return unquoted_identifier(std::move(word));
    case TokenKind::Boolean: return payload_token(TokenKind::Boolean, ascii_iequals(word, "TRUE"));
    case TokenKind::Float:
      if (ascii_iequals(word, "NAN")) return float_word(std::numeric_limits<double>::quiet_NaN(), "NaN");
      return float_word(std::numeric_limits<double>::infinity(), "Infinity");
    default: return Token::of(kind);
  }
}

std::string cql_name_text(std::string_view name) {
  Lexer lexer(name);
  if (auto first = lexer.next_token(); first && first->kind == TokenKind::Identifier && first->text() == name &&
                                         lexer.token_start() == 0) {
    if (auto next = lexer.next_token(); next && next->kind == TokenKind::Eof) return std::string(name);
  }
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace hx::cql
