// The value semantics of query evaluation: equality and ordering across the
// numeric kinds, LIKE, and the coercion of statement literals to a column's
// kind. Arithmetic is in arithmetic.h.
//
// Integer literals of a statement arrive as BigInt and decimal literals as
// Float, whatever the column they meet; Cassandra types a literal by its
// column, so these operations take the literal to the column's kind before
// kinds are compared strictly.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

// Longest LIKE pattern, in bytes, that is compiled at all; a longer one
// matches nothing. Bounds the regular expression built for every row.
inline constexpr std::size_t kMaxLikePatternBytes = 4096;

// TinyInt, SmallInt, Integer, BigInt, Counter, Float, Float32.
bool is_numeric_kind(Value::Kind kind);

// TinyInt, SmallInt, Integer, BigInt, Counter.
bool is_integer_kind(Value::Kind kind);

// The number of a value of an integer kind; 0 for any other kind.
std::int64_t integer_of(const Value& v);

// The literal as a value of `target`, when it denotes one, as Cassandra
// reads a literal for a column: integers to any integer kind they fit (and
// to varint, decimal, floats, timestamp, date and time; any integer kind to
// varint), a float to float32, a string to a timestamp, date, time or inet
// address ('' to the empty value of a timestamp or an inet address, and to
// an empty value), a blob to a tinyint (its first byte). Null stays Null; a
// value already of `target` is copied.
std::optional<Value> coerce_literal(const Value& literal, Value::Kind target);

// The equality of = and !=, IN, CONTAINS, element lookup, GROUP BY and
// DISTINCT: structural equality, and across the numeric kinds equality of
// the numbers (exact for integers), floats as Cassandra's Float.compare and
// Double.compare have them equal: -0.0 is not 0.0 (nor the integer 0), and
// every NaN equals every NaN and nothing else.
bool values_match(const Value& a, const Value& b);

// The equality CONTAINS asks of a frozen collection's elements, which
// Cassandra deserialises to Java values and compares with equals (the
// collection's contains): two values of `type` (a resolved tree) equal as
// Java has them, a decimal with its scale (1.0 is not 1.00, 10E-1 is 1.0), a
// double or float as Double.equals and Float.equals (every NaN equal to
// every NaN, -0.0 not 0.0), an address as InetAddress.equals (an IPv4-mapped
// IPv6 address is its IPv4 address), a tuple or user-type value by its
// serialised bytes, a list, set or map by these rules element by element;
// any other value as values_match has it.
bool deserialised_values_equal(const Value& a, const Value& b, const CqlType& type);

// A value of type `from` read as one of `to` from its serialised bytes, as
// Cassandra passes a value where a type that reads its bytes is expected (a
// blob reads any value's, a date an int's, a timestamp a bigint's); the value
// as it is where `to` is its own type, or the bytes do not read.
Value read_as_type(Value value, const CqlType& from, const CqlType& to);

// The ordering of <, <=, >, >=, BETWEEN, ORDER BY, MIN and MAX. Numbers
// order by value across the numeric kinds (exactly, NaN after every number
// as Cassandra's Double.compare has it); varints and decimals numerically;
// text, blobs and addresses bytewise; uuids as Cassandra's UUIDType. Null,
// durations and values of kinds that do not compare fail with "Cannot
// compare incompatible types".
Result<std::weak_ordering> compare_values(const Value& a, const Value& b);
// As above, under the values' column type (a resolved tree; null when not
// known), which decides what the value kinds cannot: a timeuuid, also one
// nested in a collection, tuple or user type, orders as TimeUUIDType.
Result<std::weak_ordering> compare_values(const Value& a, const Value& b, const CqlType* type);
// The order of MIN and MAX, Cassandra's order of stored values under their
// column type: as above, and durations (also nested ones) as their
// serialized bytes compare, as Cassandra's DurationType orders them.
Result<std::weak_ordering> compare_stored_values(const Value& a, const Value& b, const CqlType* type);
// Whether the type orders its values otherwise than their kinds do, so that
// the typed comparison above needs it: a timeuuid, also a nested one.
bool type_decides_order(const CqlType& type);

// Cassandra's TimeUUIDType compares version-1 uuids only: under a timeuuid
// type (a resolved tree; null when not known), a uuid of another version
// on either side, `a` first, is refused with its message ("Invalid UUID
// version 15 for timeuuid"), as any comparison of it is. A function's
// result (minTimeuuid of a moment before 1582) can be one; other values and
// types pass.
Status check_timeuuid_versions(const Value& a, const Value& b, const CqlType* type);

// Whole-text LIKE match: "%" matches any run of characters (not a line
// feed), "_" one character; other characters keep their regular-expression
// meaning. A pattern that does not compile, or is longer than
// kMaxLikePatternBytes, matches nothing. Runs in time linear in the text.
bool like_match(std::string_view text, std::string_view pattern);

}  // namespace hx::query
