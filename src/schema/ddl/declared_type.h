// The checks Cassandra makes of a column's declared CQL type as it prepares
// it, beyond what reading the type text checks: no counter inside a
// collection or a tuple, and a vector's dimension positive. Cassandra 5.0
// accepts a vector of counters, and so do these checks.
#pragma once

#include <string_view>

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

}  // namespace hx::cql_schema
