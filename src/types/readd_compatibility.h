// Cassandra's rule for adding a dropped column back with another type
// (ALTER TABLE ... ADD after a DROP of the same name): the new type must read
// the cells the old one wrote, framed as they are stored. It is the
// type's `isSerializationCompatibleWith` the dropped column's type, as
// Cassandra's marshal classes define it, against the type Cassandra records
// for a dropped column (its user types expanded to tuples of their fields).
// Where Cassandra 4.1 and 5.0 differ (5.0 no longer reads a frozen
// collection as blob), a type either lets back is let back: its tables are
// Cassandra's, and 5.0 reads them.
// Cells of the column whose timestamps are later than the drop survive it
// and are read with the table's type, so the rule also says which files a
// re-added column's type reads.
#pragma once

#include <cstdint>

#include "types/cql_type.h"

namespace hx {

enum class ReaddVerdict : std::uint8_t {
  Refused,   // Cassandra refuses the ADD
  Accepted,  // Cassandra accepts it: the new type reads the old cells
  Unknown,   // a user type named by name only decides it, its fields unknown
};

// Whether Cassandra lets a column dropped while it had type `dropped` be
// added back with type `added`. `dropped` is taken as Cassandra records it
// (see `dropped_column_type`); a user type named only by its name (see
// `with_user_type_names`), whose fields are not known here, gives Unknown
// where its fields would decide, and so does a custom type.
ReaddVerdict readd_verdict(const CqlType& added, const CqlType& dropped);

// `type` with every user type that type text names and no definition has
// filled in as UdtName: CQL text names a user type by a bare or
// keyspace-qualified name, which the type reader keeps as UdtName or, all in
// lower case, as Custom (a custom class is written quoted, by its class
// name). What the rule reads, and what a message prints as frozen<name>.
CqlType with_user_type_names(const CqlType& type);

// The type Cassandra records for a dropped column of type `type`: every
// user type whose fields are known becomes a tuple of its (so expanded)
// field types. A user type known by name only stays as it is.
CqlType dropped_column_type(const CqlType& type);

}  // namespace hx
