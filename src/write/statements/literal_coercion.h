// Statement literals to typed values: one literal of the DML grammar, for one
// column type, into the Value the writer stores. The conversion is strict:
// a literal converts only to the types its kind names (a quoted string never
// becomes a number, a timestamp or a UUID), and a value is checked the way
// Cassandra checks it before anything is written (UTF-8 text, ASCII, no null
// inside a collection). Sets and maps come out in their type's order without
// duplicates, and a user-type value holds every declared field in declared
// order, so a value is the same whichever order the statement wrote.
//
// Types are the columns' resolved trees (user types carry their fields); a
// user type left unresolved is refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "cql/dml/dml_tree.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::write {

// A term of a statement (only literals are values here: a column, a bind
// marker or a condition is refused). `column`, when given, is the column
// the value is written to: a refusal names it, and every type it names is
// written as a schema writes it (vector<float, 2>, frozen<list<int>>).
Result<Value> coerce_expression(const cql::CqlTerm& term, const CqlType& type, std::string_view column = {});

// The refusal of a term that is no value where a value is written: a bind
// marker, a column or a condition ("Only literal values are supported in
// mutations").
Error literal_values_only();

// A vector takes a list literal of its dimension's count of elements, none
// of them null, as Cassandra takes it.
Result<Value> coerce_literal(const cql::CqlLiteral& literal, const CqlType& type, std::string_view column = {});

// Text forms shared with the JSON conversion. Failures are Parse errors, but
// an inet text's: InvalidInput in Cassandra's words ("Unable to make inet
// address from '...'").
Result<Value> parse_uuid_text(std::string_view text);
Result<Value> parse_inet_text(std::string_view text);
// A blob of its hex digits, the 0x before them left out.
Result<Value> parse_blob_hex(std::string_view digits);

// The shortest big-endian two's-complement bytes of `v` (0 is one byte 00).
Bytes integer_to_varint_bytes(std::int64_t v);

// A text value for a text or ascii column: UTF-8, and ASCII for ascii.
Status check_text_value(std::string_view text, const CqlType& type);

// A set's elements or a map's entries as Cassandra makes the value of its
// literal: in the element or key type's order, each once
// (set_literal_order, map_literal_order).
void canonical_set(std::vector<Value>& elements, const CqlType& element_type);
Status canonical_map(std::vector<MapEntry>& entries, const CqlType& key_type, const CqlType& value_type);

}  // namespace hx::write
