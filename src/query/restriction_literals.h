// The typing of the literals a WHERE clause compares: every literal is read
// as a value of the type it meets (a column, a collection's element, key or
// value, a map entry's key and value, a clustering column of a multi-column
// relation, the partition token, a function's argument) and one that cannot
// be is refused with Cassandra's message, where comparing it would quietly
// match nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "query/function_resolution.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"

namespace hx::query {

enum class LiteralCheck : std::uint8_t {
  // What planning reads or works out: the calls among the operands (token()
  // and the native conversions), their arguments in full and their result
  // types; the bounds of a token() range; the arity of multi-column values.
  // Once constant calls are folded and token() literals bound, those
  // literals are gone.
  Calls,
  // Every literal: the kinds each place takes, the shape of collection,
  // tuple and user-type literals, and that each constant names a value of
  // its type ('x' is no inet address, 300 no tinyint).
  All,
};

// Every literal of the condition against the type it meets in `schema`, and
// no null as a map entry's value, CONTAINS KEY's key, compared with a
// counter ("Invalid null value for counter increment/decrement", as
// Cassandra types it) or in this system's own relations (any other column's
// null is judged later, check_relation_values); before
// those, CONTAINS KEY only on a map column and CONTAINS only on a
// collection. Bind markers, and literals
// set against columns the schema does not have, pass: other checks refuse
// those relations.
Status check_restriction_literals(const cql::WhereCondition& condition, const TableSchema& schema,
                                  LiteralCheck check);

// A term as Cassandra writes it back in messages: strings quoted,
// collections, tuples and user-type values with their elements, a bind
// marker as ?.
std::string literal_term_text(const cql::SelectExpression& term);

// A string literal read as an ascii value holds no byte beyond 0x7f; the
// first other character is refused as Cassandra refuses it ("Invalid ASCII
// character in string literal: ... Input length = 1").
Status check_ascii_literal(std::string_view text);

// A constant of a select list that its place types (an element of a list,
// set, map, tuple or user-type value whose type the statement gives) read
// as a value of `type`, refused as a WHERE clause's constant is, with the
// receiver named "[selection]" as Cassandra names it ("Invalid INTEGER
// constant (1) for "[selection]" of type blob"), or as `receiver` names it
// (the key an element selection names, "key(m)" or "value(s)"). Anything
// but a constant, and null, passes.
Status check_selection_constant(const cql::SelectExpression& constant, const CqlType& type,
                                std::string_view receiver = "[selection]");

// Cassandra checks the value a function gives a WHERE clause against the
// function's declared type: a timeuuid of another version than 1 (what
// minTimeuuid and maxTimeuuid give for a moment before 1582 or long after
// 5236) is refused, naming the function, its signature and the value's
// bytes. Any other call or result passes.
Status check_function_result(const cql::FunctionCall& call, const Value& result);

// The result type of a native function of one signature the engine calls
// (the blob conversions, minTimeuuid and maxTimeuuid), by its name in any
// case, as Cassandra spells it (blobAsInt, blob_as_int); none for any other
// name.
std::optional<CqlType> native_result_type(std::string_view name);

// The parameter types of the same functions, in order; none for any other
// name.
std::optional<std::vector<CqlType>> native_parameter_types(std::string_view name);

}  // namespace hx::query
