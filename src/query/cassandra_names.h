// The names Cassandra gives the columns of a select list (the names of its
// result metadata), which SELECT JSON answers as the keys of its objects.
// Our own result columns are named otherwise (output_names(), projection.h).
#pragma once

#include <string>
#include <string_view>

#include "cql/select/select_tree.h"

namespace hx::query {

// The name Cassandra gives a select item's column: a column's name (u.city
// for a field), an alias, writetime(c) and ttl(c), count for COUNT(*) and
// COUNT(1), system.min(c + 1) for another aggregate, cast(c as text),
// system.blobasint(0x00000001) for a native function, the operators between
// their operands' names (c + 1, -c, (c + 2) * 3, with the parentheses that
// were written), and literals as written ('a' with its quotes, 1E-2, NULL).
// `from` tells a column the FROM clause's alias qualifies from a field.
std::string cassandra_column_name(const cql::SelectExpression& item, const cql::TableRef* from);

// A column name as a key of Cassandra's JSON answer: in double quotes when
// it is not all lower case.
std::string cassandra_json_key(std::string_view name);

}  // namespace hx::query
