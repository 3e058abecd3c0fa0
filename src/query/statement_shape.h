// The shape of a SELECT text: its tokens with the literals compared against
// a column taken out, so that statements differing only in those values
// share one plan. Two texts of one shape parse to the same tree but for the
// values at those places, in the same order.
//
// A literal becomes a parameter only where the parser turns it into a plain
// value whatever the value is: the right side of `column <op> literal` ended
// by AND, a clause or the end. Literals anywhere else (LIMIT, IN lists,
// token() bounds, function arguments, arithmetic, the select list) change
// what the statement is, and stay in the shape as written; so does a float
// literal anywhere, whose text a decimal column reads exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/value.h"

namespace hx::query {

struct StatementShape {
  std::string key;              // the tokens, a marker with its kind for each parameter
  std::vector<Value> literals;  // the parameters' values in text order
};

// None when the text does not lex: the parser then reports why.
std::optional<StatementShape> statement_shape(std::string_view text);

// The same shape made from the SELECT lexer's tokens, whatever the text:
// statement_shape reads most texts from their bytes instead, and gives the
// same key and values.
std::optional<StatementShape> lexed_statement_shape(std::string_view text);

// The key of the shape's one text: its key with the parameters' values
// spelled out, for a statement whose plan holds no parameters.
std::string literal_key(const StatementShape& shape);

// Whether two parameter values are the same value of the same kind.
bool same_literal(const Value& a, const Value& b);
bool same_literals(const std::vector<Value>& a, const std::vector<Value>& b);

// Appends the bytes that tell a value apart, which end where they end: two
// values append the same bytes exactly when same_literal() holds of them.
// False, with nothing appended, for a value same_literal() holds of with
// none.
bool append_literal_identity(std::string& out, const Value& v);

}  // namespace hx::query
