// A registered schema checked against what a generation's own serialization
// header declares: a schema file that disagrees with the files would decode
// every row wrongly (keys read as another type, clustering columns that do
// not exist), so the disagreement is refused before any read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Compares the key columns (count, order and type), the clustering order,
// and the static or regular kind and the type of every column both declare
// (a column's type where the file's cells would read otherwise under the
// schema's; for a column the schema records as dropped and added again,
// a file's type the schema's cannot read as Cassandra reads the cells of a
// column added back with another type). A column of
// the file that the schema neither declares nor records as dropped is a
// mismatch too. A mismatch is a Schema error naming the table, the column,
// the generation's file, the file's type and the schema's type ("(none)"
// for a column it lacks). A generation whose header gives no schema (an
// older layout) is not checked.
Status check_schema_against_generation(const TableSchema& schema, const SSTableReader& reader);

// A column the schema declares and records no drop of, which the
// generations' headers declare with different types (a user type that
// gained fields is one type): Cassandra changes a column's type only by
// dropping it and adding it back, so its values written before the drop,
// which Cassandra leaves out, are read back here. One warning per such
// column, naming the table, the column, each type with the files that
// declare it, and the schemas that record the drop.
std::vector<std::string> readded_column_warnings(const TableSchema& schema,
                                                 const std::vector<std::shared_ptr<const SSTableReader>>& readers);

}  // namespace hx
