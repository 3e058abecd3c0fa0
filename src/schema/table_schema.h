// The schema of one table: key columns, all columns, options and dropped
// columns, with the structural validation every schema passes before use.
//
// Every column keeps its CQL type text (for what prints it) and, once the
// table is registered, its resolved type tree (`type`), user types filled in
// from the keyspace's definitions; everything that orders, decodes or maps
// values takes the tree rather than reading the text again.
// The lists keep the order the loader produced; key order is always by
// `position` (see sort_key_columns_by_position).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "schema/column_names.h"
#include "schema/sstable_header.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx {

enum class ClusteringOrder : std::uint8_t { Asc, Desc };

struct KeyColumn {
  std::string name;
  std::string data_type;      // CQL type text
  std::uint64_t position = 0;  // 0-based place in the partition key
  CqlTypeRef type;             // resolved at registration

  bool operator==(const KeyColumn&) const = default;
};

struct ClusteringColumn {
  std::string name;
  std::string data_type;
  std::uint64_t position = 0;  // 0-based place in the clustering key
  ClusteringOrder order = ClusteringOrder::Asc;
  CqlTypeRef type;  // resolved at registration

  bool operator==(const ClusteringColumn&) const = default;
};

struct ColumnSchema {
  std::string name;
  std::string data_type;
  bool nullable = true;
  bool is_static = false;
  CqlTypeRef type;  // resolved at registration

  bool operator==(const ColumnSchema&) const = default;
};

// Which rows of a table a read counts once deletions and expiry are
// applied: Cassandra's Row.hasLiveData, whose `enforceStrictLiveness` its
// views set when their primary key holds a column that is no key column of
// their base. A view's update that moves a row out of such a key (the
// column changed or deleted in the base) writes the old row a primary-key
// liveness with TTL 2147483647, marked expired, and leaves its other cells
// as they were: only that liveness says the row is gone.
enum class RowLiveness : std::uint8_t {
  // Every table, and a view read without its definition: a row lives by a
  // live primary-key liveness or a live cell, except a row whose liveness
  // is that expired one, which is no row. Cassandra writes it only into
  // views, and there mostly into those of the kind below.
  LiveDataUnlessViewShadowed,
  // A view whose primary key is its base's: Cassandra's rule for tables, a
  // live liveness or a live cell, the expired liveness no more than a dead
  // one (a later write of the base may bring cells back under it).
  LiveData,
  // A view whose primary key holds a column its base's does not: a row
  // lives only while its primary-key liveness does, whatever cells it
  // holds.
  PrimaryKeyLiveness,
};

// The schema file that declares a table, as messages name it: empty for a
// table discovered from its files or built by hand. Where a table is
// declared says nothing of what it is: it takes no part in comparing
// schemas.
struct DeclaringFile {
  std::string path;
  // What a refusal of the table ends with: the keys of a JSON file that it
  // passed over and that likely mean another (" (ignored: the key ...)"),
  // most often why a table does not fit its files; empty for none.
  std::string ignored_keys_note;

  bool empty() const { return path.empty(); }
  bool operator==(const DeclaringFile&) const { return true; }
};

struct TableSchema {
  std::string keyspace;
  std::string table;
  std::vector<KeyColumn> partition_keys;
  std::vector<ClusteringColumn> clustering_keys;  // possibly empty
  std::vector<ColumnSchema> columns;              // every column, key columns included
  // WITH options, by option name ("bloom_filter_fp_chance", "gc_grace_seconds",
  // "clustering order by", ...), values as text.
  std::unordered_map<std::string, std::string> options;
  // Dropped column names with the value recorded for each drop; each is
  // still declared in `columns` (added again, or kept to decode its cells).
  std::unordered_map<std::string, std::int64_t> dropped_columns;
  // Columns dropped and not added again, with their drop times: no columns
  // of the table, so none of their cells is read, but a generation written
  // before the drop may still declare them in its header.
  std::unordered_map<std::string, std::int64_t> removed_columns;
  // The last drop of each name, as the column was when dropped (its type
  // text and whether it was static): what a column added back under the
  // name must be able to read. Only a CQL schema file, whose CREATE TABLE
  // declares a dropped column as it was, records it.
  std::unordered_map<std::string, ColumnSchema> dropped_definitions;
  // A view's definition, where the schema given defines the table as a
  // materialized view, says which; every other table has the default.
  RowLiveness row_liveness = RowLiveness::LiveDataUnlessViewShadowed;
  // The schema file the table comes from (the first, when several declare
  // it alike).
  DeclaringFile declared_in;
  // Where each name stands in the lists above, for column_named() and its
  // kin (column_names.h); made on the first search.
  ColumnNameCache column_names;

  bool operator==(const TableSchema&) const = default;

  // The structural checks, in order; Schema errors.
  Status validate() const;
  // Every dropped column must still be declared in `columns`.
  Status validate_dropped_columns() const;

  // Builds and validates the schema the SSTable header describes.
  static Result<TableSchema> from_sstable_header(const SSTableHeader& header);

  // The clustering-key columns ordered by position (stable).
  std::vector<std::reference_wrapper<const ClusteringColumn>> clustering_keys_by_position() const;
};

// Reads every column's type text once (`parse_cql_type`: CQL text from schema
// files, the serialization header's forms where the schema was discovered)
// and fills in its user types from `udts` (the keyspace's definitions; none
// when null), storing the tree in the column. A text that does not read
// leaves the column without a tree: the schema's validation reports it.
void resolve_column_types(TableSchema& schema, const UdtRegistry* udts);

// A column's resolved tree; a schema built by hand and never registered has
// none, and then its text is read here, its user types filled in from `udts`
// (in `keyspace`) when given. The checked form gives the reading's error; the
// other an empty reference.
Result<CqlTypeRef> checked_column_type(const CqlTypeRef& resolved, const std::string& data_type,
                                       const UdtRegistry* udts = nullptr, std::string_view keyspace = {});
CqlTypeRef column_type(const CqlTypeRef& resolved, const std::string& data_type);
template <typename Column>
CqlTypeRef column_type(const Column& column) {
  return column_type(column.type, column.data_type);
}

// The partition-key columns ordered by position (stable).
std::vector<std::reference_wrapper<const KeyColumn>> sort_key_columns_by_position(
    const std::vector<KeyColumn>& partition_keys);

}  // namespace hx
