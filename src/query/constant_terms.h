// The terms of a WHERE clause that are worked out before a statement is
// planned, as Cassandra works out a term made of constants when it binds it:
// a call or an operation of constants, computed by the signature its place
// picks (term_typing.h) with each constant a value of the parameter it
// fills (blobAsInt(0x00000001) is the int 1, toDate(0) the date of the
// timestamp 0, 0 + 0 against a varint the sum of two ints), and, in what a
// token() relation compares with, token() of constants (the token of the
// key they make, by the table's key types: token(pk) > token(1) - 1). A
// user-type literal takes its type's field order, each field it leaves out
// written as null.
//
// A value meets a type: the column a relation compares, an element, key or
// value of a collection, a clustering column of a multi-column relation,
// the partition token, or a parameter of the function it is passed to. A
// result of another type than that place's is read from its serialised
// bytes as that type, as Cassandra takes a result whose type the place's
// type reads (isValueCompatibleWith): blobAsText(0x7f) set against a blob
// column is the blob 0x7f, blobAsInt(0x80000000) against a date the date
// 1970-01-01, 1 + 1 against a date the date of the int 2. Results of types
// the place does not read are refused before this runs
// (check_restriction_literals).
//
// What cannot be worked out stays as written: a call whose result is no
// value of its type (the run refuses it by the function's name before it
// reads a row), a call of a bind marker, an unknown function, token()
// anywhere but in a token() relation's value.
#pragma once

#include <optional>

#include "cql/select/select_tree.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

// A list, set, map, tuple or vector literal of constants as a value of
// `type`, its elements taken to the element types: [1, 2] as a list<int>
// holds ints, [0.0, -0.0] as a vector<float, 2> two floats. None when the
// literal is not one of that type (a vector's dimension included), or holds
// anything but constants.
std::optional<Value> typed_collection_literal(const cql::SelectExpression& e, const CqlType& type);

// Works out the constant terms of `condition`'s values (the right of each
// relation). Without a schema, calls and operations are worked out in their
// own types, and token() stays as written. An operation that fails on its
// constants (1 / 0) refuses the statement with Cassandra's message.
Status fold_constant_terms(cql::WhereCondition& condition, const TableSchema* schema);

// Works out `term` where a value of `place` meets it, as the values of a
// relation are worked out: the key an element selection of the select list
// names, or a bound of its slice (md[-0 * 1] of a map<double, ...> is
// md[-0.0]).
Status fold_constant_term(cql::SelectExpression& term, const CqlType& place, const TableSchema& schema);

// Whether `expression` is a call of the conversions or time-uuid functions
// the engine calls whose arguments are all constants or such calls: one
// that planning left in place gives no value of its type, and the run
// refuses the statement for it before it reads a row. Planning takes it for
// a value it is given later, as it takes a bind marker.
bool is_refused_constant_call(const cql::SelectExpression& expression);

}  // namespace hx::query
