// Cassandra parses a literal by the type that receives it, where the parser
// reads it before that type is known. The integer literal written as a
// negative zero (-0, -00) is two values: Double.parseDouble("-0") is -0.0
// where Integer.parseInt("-0") is 0, and the parser reads every integer
// literal as a 64-bit integer, which has no -0. A literal with a point or an
// exponent is read as the double nearest it, and a float rounded from that
// double is not always Float.parseFloat's, nor its shortest text the
// digits a decimal reads. These read the literal again once the type that
// receives it is known.
#pragma once

#include <optional>

#include "cql/select/select_tree.h"
#include "schema/table_schema.h"

namespace hx::query {

// Whether `expression` is an integer literal written as a negative zero.
bool is_negative_zero_literal(const cql::SelectExpression& expression);

// The float a literal with a point or an exponent is where a float receives
// it: the float nearest its text, rounded once, as Float.parseFloat reads it
// (the float of the double the parser read could differ, where that double
// is a tie between two floats the text is not). None for any other term, and
// for NaN and the infinities, which the double holds as they are.
std::optional<float> literal_float(const cql::SelectExpression& expression);

// Each -0 a float or double receives becomes that type's -0.0 (its written
// text kept), each literal with a point or an exponent a float receives
// holds the double of its literal_float(), and each a decimal receives
// becomes that decimal as written (BigDecimal of its text: every digit, and
// its scale), NaN and the infinities refused as Cassandra refuses them: in
// the WHERE clause, the values compared with a column, a collection's
// elements (CONTAINS), a map's keys (CONTAINS KEY and m[k]) and values, the
// clustering columns of a multi-column relation and token()'s arguments,
// and the elements of list, set, map, tuple, user-type and vector literals
// they hold; in the select list, the key or element an element selection
// (m[k], s[e]) names and the bounds of a slice (m[a..b]). A -0 any other
// type receives stays the integer 0.
Status bind_number_literals(cql::SelectStatement& statement, const TableSchema& schema);

// A term in parentheses is another such literal: the parser reads (x) as x,
// and Cassandra's tuple literal of one element is that element unless a
// tuple receives it. Each term in parentheses a tuple receives in the WHERE
// clause (at the same places, and a tuple's components in turn) becomes the
// tuple of that one component: t < (0) of a tuple<int, text> column compares
// with the tuple (0), which orders before (0, 'a'). A user type is a tuple
// of its fields to Cassandra: a tuple literal it receives names them in
// their declared order. In the value of a multi-column relation, the
// outermost parentheses are the relation's: (c) > ((0)) compares c with the
// tuple (0). A constant other than a text that a tuple receives is, as
// Cassandra reads it from its text, that tuple of one: t = 0 is t = (0).
void bind_one_component_tuples(cql::WhereCondition& condition, const TableSchema& schema);

}  // namespace hx::query
