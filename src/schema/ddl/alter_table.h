// ALTER TABLE as a CQL schema file holds it. A table's schema as Cassandra
// writes it (a snapshot's schema.cql, DESCRIBE ... WITH INTERNALS) records
// column drops with it: the CREATE TABLE lists every dropped column among the
// columns, then
//   ALTER TABLE ks.t DROP c USING TIMESTAMP <microseconds>;
// and, for a column added again after its drop,
//   ALTER TABLE ks.t ADD c <type> [static];
// Applied in file order they give the table its columns and its drop record.
// Every form of Cassandra's grammar is read (ALTER COLUMNFAMILY, IF [NOT]
// EXISTS, lists of columns, comments, quoted names); of them only ADD and
// DROP change what is read here, the others (options, renames, type changes,
// masks, DROP COMPACT STORAGE) are told apart so that their skipping can be
// said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// What an ALTER TABLE statement does.
enum class AlterTableForm {
  AddColumns,          // ADD
  DropColumns,         // DROP
  Options,             // WITH
  RenameColumns,       // RENAME
  AlterColumnType,     // ALTER c TYPE t, which Cassandra refuses
  ColumnMask,          // ALTER c MASKED WITH ..., ALTER c DROP MASKED
  DropCompactStorage,  // DROP COMPACT STORAGE
};

struct AlterTable {
  std::optional<std::string> keyspace;  // the qualifier, when written
  std::string table;
  AlterTableForm form = AlterTableForm::Options;
  bool if_table_exists = false;   // ALTER TABLE IF EXISTS
  bool if_column_exists = false;  // DROP IF EXISTS, ADD IF NOT EXISTS
  // DROP: its USING TIMESTAMP, absent when the statement has none.
  std::optional<std::int64_t> drop_time;
  // ADD and DROP: one change per column, in the order written (a column a
  // DROP lists twice is dropped once, as Cassandra does); a drop's time is
  // `drop_time`, 0 when absent.
  std::vector<ColumnChange> changes;
};

// An ALTER TABLE (or ALTER COLUMNFAMILY) statement; nothing for any other
// statement. Comments anywhere in it are read past. Text outside Cassandra's
// grammar of the statement is a CqlParse error saying what was expected
// where; a drop time Cassandra's grammar refuses is one too (it takes an
// integer, no bind marker, no fraction), and one beyond a signed 64-bit
// integer, which Cassandra also refuses, a Schema error. An ADD of a masked
// column is a Schema error: such a column is not read here (nor in a CREATE
// TABLE), and skipping its ADD would leave a column added again out of the
// table.
Result<std::optional<AlterTable>> parse_alter_table(std::string_view statement);

// Applies a change to the table it names, as Cassandra does: a DROP takes
// the column out of the table and records its drop time (the latest drop
// of a name counts), an ADD declares the column again and keeps the drop
// record, so cells written up to the drop stay hidden. Dropping a key
// column, one the table does not have, or a non-frozen user-type column
// (Cassandra's "Cannot drop non-frozen column u of user type address"), and
// adding one it has, are Schema errors naming the column. A DROP keeps the
// column as it was (TableSchema::dropped_definitions), and an ADD of a
// dropped name that Cassandra refuses (a type that cannot read the dropped
// type's cells, another kind, a counter table) is a Schema error in
// Cassandra's words.
Status apply_column_change(TableSchema& table, const ColumnChange& change);

}  // namespace hx::cql_schema
