// The two ALTER TABLE forms with which a table's schema as Cassandra writes
// it (a snapshot's schema.cql, DESCRIBE ... WITH INTERNALS) records column
// drops: the CREATE TABLE lists every dropped column among the columns, then
//   ALTER TABLE ks.t DROP c USING TIMESTAMP <microseconds>;
// and, for a column added again after its drop,
//   ALTER TABLE ks.t ADD c <type> [static];
// Applied in file order they give the table its columns and its drop record.
// Every other ALTER is not read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "schema/table_schema.h"

namespace hx::cql_schema {

struct ColumnDrop {
  std::int64_t at = 0;  // the drop's time, microseconds
};

struct ColumnAdd {
  std::string type_text;  // as rebuilt by the type rule
  bool is_static = false;
};

struct ColumnChange {
  std::optional<std::string> keyspace;  // the qualifier, when written
  std::string table;
  std::string column;
  std::variant<ColumnDrop, ColumnAdd> change;
};

// One of the two forms, whole (blanks around it allowed); nothing for any
// other statement. A DROP whose drop time does not fit a signed 64-bit
// integer is a Schema error, as is an ADD of a masked column: skipping the
// one would show the cells it hides, the other leave its column out.
Result<std::optional<ColumnChange>> parse_column_change(std::string_view statement);

// Applies a change to the table it names, as Cassandra does: a DROP takes
// the column out of the table and records its drop time (the latest drop
// of a name counts), an ADD declares the column again and keeps the drop
// record, so cells written up to the drop stay hidden. Dropping a key
// column or one the table does not have, and adding one it has, are Schema
// errors naming the column and the table. A DROP keeps the column as it
// was (TableSchema::dropped_definitions), and an ADD of a dropped name that
// Cassandra refuses (a type that cannot read the dropped type's cells,
// another kind, a counter table) is a Schema error in Cassandra's words.
Status apply_column_change(TableSchema& table, const ColumnChange& change);

}  // namespace hx::cql_schema
