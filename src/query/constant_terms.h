// The terms of a WHERE clause that are worked out before a statement is
// planned, as Cassandra works out a term made of constants when it binds it:
// a call of constants (blobAsInt(0x00000001) is the int 1) and, in what a
// token() relation compares with, token() of constants (the token of the
// key they make, by the table's key types) and arithmetic of integers in the
// type the term meets (token(pk) > token(1) - 1).
//
// A value meets a type: the column a relation compares, an element, key or
// value of a collection, a clustering column of a multi-column relation,
// the partition token, or a parameter of the function it is passed to. A
// function's result of another type than that place's is read from its
// serialised bytes as that type, as Cassandra takes a result whose type
// the place's type reads (isValueCompatibleWith): blobAsText(0x7f) set
// against a blob column is the blob 0x7f, blobAsInt(0x80000000) against a
// date the date 1970-01-01. Results of types the place does not read are
// refused before this runs (check_restriction_literals).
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
// relation). Without a schema, calls are worked out but keep their own
// types, and token() and arithmetic stay as written.
void fold_constant_terms(cql::WhereCondition& condition, const TableSchema* schema);

// Whether `expression` is a call of the conversions or time-uuid functions
// the engine calls whose arguments are all constants or such calls: one
// that planning left in place gives no value of its type, and the run
// refuses the statement for it before it reads a row. Planning takes it for
// a value it is given later, as it takes a bind marker.
bool is_refused_constant_call(const cql::SelectExpression& expression);

}  // namespace hx::query
