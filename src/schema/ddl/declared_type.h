// The checks Cassandra makes of a column's or a user type field's declared
// CQL type as it prepares it, beyond what reading the type text checks: no
// counter inside a collection or a tuple (nor as a field), and a vector's
// dimension positive. Cassandra 5.0 accepts a vector of counters, and so do
// these checks.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx::cql_schema {

// Walks the type text as Cassandra prepares a type: a collection is checked
// before its values and keys (its values first), each element of a tuple
// before the element's own inside, a vector's element before its
// dimension. The first fault is a Schema error in Cassandra's words, the
// type named as Cassandra writes it ("Counters are not allowed inside
// collections: map<text, counter>", "Counters are not allowed inside
// tuples", "vectors may only have positive dimensions; given 0"). A text
// that does not read as a type passes: reading it reports that.
Status check_declared_type(std::string_view type_text);

// The checks Cassandra makes of a user type's field types as it creates the
// type, once their names are checked: no field a counter ("A user type
// cannot contain counters"), then each field's type as check_declared_type
// checks it, in declaration order.
Status check_declared_field_types(const std::vector<std::string_view>& type_texts);

}  // namespace hx::cql_schema
