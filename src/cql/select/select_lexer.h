// The SELECT lexer: statement text to tokens, one token per request.
//
// Keywords are whole words matched without regard to ASCII case; GROUP BY,
// ORDER BY and PER PARTITION LIMIT become single tokens. Strings follow CQL:
// a quote inside is written twice, a backslash is an ordinary character.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cql/select/select_token.h"
#include "base/error.h"

namespace hx::cql {

// The operator or punctuation token that starts with `c` when `next`
// follows it, and the characters it takes (1 or 2); a length of 0 when `c`
// starts none (a quote, a letter, "!" without "=").
struct SymbolToken {
  TokenKind kind = TokenKind::Eof;
  std::size_t length = 0;
};
SymbolToken symbol_token(char32_t c, char32_t next);

// What a word read alone stands for (PER, ORDER and GROUP aside, which the
// words after them may make a clause): a keyword's kind, Boolean for TRUE
// and FALSE, Float for NaN and Infinity, Identifier for a name.
TokenKind word_kind(std::string_view word);

// A table, keyspace or column name as a statement writes it: as it stands
// when the lexer reads it back as that very name, otherwise in double
// quotes (a quote inside written twice), as a name with upper-case letters,
// a dash or a leading digit, or a keyword, must be written.
std::string cql_name_text(std::string_view name);

class Lexer {
 public:
  explicit Lexer(std::string_view text);

  // Skips white space and returns the next token, Eof at (and after) the end.
  // Failures are CqlParse errors.
  Result<Token> next_token();

  // Code-point index where the last token returned by next_token started.
  std::size_t token_start() const { return token_start_; }
  // The last token returned by next_token as the statement wrote it; empty
  // at the end of the text.
  std::string token_as_written() const;
  // The statement's text between two code-point indexes, as written.
  std::string text_between(std::size_t from, std::size_t to) const;

  // Where the lexer stands, to come back to with rewind(): the parser looks
  // past a parenthesis once to tell a tuple of columns from a condition.
  struct Position {
    std::size_t pos = 0;
    std::size_t token_start = 0;
  };
  Position position() const { return {pos_, token_start_}; }
  void rewind(Position p) {
    pos_ = p.pos;
    token_start_ = p.token_start;
  }

 private:
  char32_t current() const { return pos_ < chars_.size() ? chars_[pos_] : kEnd; }
  char32_t peek(std::size_t ahead) const {
    return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : kEnd;
  }
  void skip_space();
  bool at_uuid() const;
  Token read_uuid();
  Result<Token> read_string();
  Result<Token> read_blob();
  Result<Token> read_number();
  std::string read_word();
  Result<Token> lookup_keyword(std::string word);
  // `token`, a literal's with its text as written: the characters from the
  // token's start to where the lexer stands.
  Result<Token> as_written(Result<Token> token) const;
  // Consumes the words when they come next (ASCII case aside); otherwise
  // consumes nothing.
  bool followed_by(std::initializer_list<std::string_view> words);

  // Marks the end of the text; not a Unicode scalar value.
  static constexpr char32_t kEnd = 0xFFFFFFFF;

  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
};

}  // namespace hx::cql
