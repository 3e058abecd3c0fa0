// The checks Cassandra makes of a column's or a user type field's declared
// CQL type as it reads and prepares it, beyond what reading the type text
// checks: frozen<...> only around a collection, a tuple or a user type, a
// collection or user type inside a collection frozen, no counter inside a
// collection or a tuple (nor as a field), no duration inside a set or as a
// map's key, and a vector's dimension positive. Cassandra 5.0 accepts a
// vector of counters, and so do these checks.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx::cql_schema {

// What Cassandra's grammar refuses as it reads the type: frozen<...>
// around a native type or a custom type's text ("frozen<> is only allowed
// on collections, tuples, and user-defined types (got int)"), the innermost
// first, left to right. A text that does not read as a type passes.
Status check_frozen_types(std::string_view type_text);

// check_frozen_types, then the type walked as Cassandra prepares it: a
// collection is checked before its values and keys (its values first: a
// collection or user type not frozen inside one, a counter, a duration in a
// set; then its keys: a counter, a duration, a collection or user type not
// frozen), each element of a tuple before the element's own inside, a
// vector's element before its dimension. The first fault is a Schema error
// in Cassandra's words, the type named as Cassandra writes it ("Counters are
// not allowed inside collections: map<text, counter>", "Non-frozen
// collections are not allowed inside collections: list<list<int>>",
// "Durations are not allowed inside sets: set<duration>", "Counters are not
// allowed inside tuples", "vectors may only have positive dimensions; given
// 0"). A text that does not read as a type passes: reading it reports that.
Status check_declared_type(std::string_view type_text);

// The checks Cassandra makes of a user type's field types as it reads and
// creates the type, once their names are checked: each as
// check_frozen_types checks it, no field a counter ("A user type cannot
// contain counters"), then each field's type as check_declared_type checks
// it, in declaration order.
Status check_declared_field_types(const std::vector<std::string_view>& type_texts);

}  // namespace hx::cql_schema
