// What Cassandra checks of a table as CREATE TABLE builds it, once every
// column's type is prepared: columns of user types not frozen, the primary
// key's columns, CLUSTERING ORDER BY, static columns, COMPACT STORAGE and
// counters. A schema file's table passes them or is refused, as Cassandra
// never has such a table; a table discovered from its files is not checked.
#pragma once

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx {

// The checks in Cassandra's order, the first fault a Schema error in its
// words:
// - a column of a user type not frozen one of whose fields is a collection
//   not frozen ("Non-frozen UDTs with nested non-frozen collections are not
//   supported"), the columns in the order of their names' bytes (signed);
// - each key column in turn, the partition key's, then the clustering
//   columns: a name no column has ("Unknown column 'x' referenced in PRIMARY
//   KEY for table 't'"), a name given twice ("Duplicate column 'k' in PRIMARY
//   KEY clause for table 't'"), a collection or a user type not frozen
//   ("Invalid non-frozen collection type list<int> for PRIMARY KEY column
//   'k'", "Invalid non-frozen user-defined type "ks.u" for PRIMARY KEY column
//   'c'"), a counter ("counter type is not supported for PRIMARY KEY column
//   'k'"), a duration, also inside a list, a map's values, a tuple or a user
//   type ("duration type is not supported for PRIMARY KEY column 'c'"), a
//   static column ("Static column 'c' cannot be part of the PRIMARY KEY");
// - CLUSTERING ORDER BY: columns that are no clustering columns, all named
//   ("Only clustering key columns can be defined in CLUSTERING ORDER
//   directive: [v] are not clustering columns"), then its columns in the
//   clustering key's order ("The order of columns in the CLUSTERING ORDER
//   directive must match that of the clustering columns (a must appear
//   before b)"; "Missing CLUSTERING ORDER for column a");
// - with COMPACT STORAGE, Cassandra's rules of compact tables; without it,
//   a static column in a table with no clustering column ("Static columns
//   are only useful (and thus allowed) if the table has at least one
//   clustering column");
// - a counter column beside a column other than a counter outside the
//   primary key ("Cannot mix counter and non counter columns in the same
//   table"), a counter table with a default_time_to_live above 0.
// `udts` holds the user types of the table's keyspace. Without them (a
// schema file just read, its types not yet registered), the checks stop,
// passing, at the first verdict that needs a user type's definition (a
// column of a user type not frozen, a user type inside a key column), but
// for a key column no column declares, which Cassandra refuses the table
// for all the same: the registration of the table checks it again with
// them.
Status check_table_rules(const TableSchema& table, const UdtRegistry* udts);

}  // namespace hx
