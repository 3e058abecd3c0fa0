/*
 * Builds a table's schema, checks its structure and attaches resolved type trees to its columns. A
 * header from an opened generation becomes a schema in one pass: key columns are split out and
 * ordered, the result is validated, and type texts are then turned into trees. Validation reads
 * the type texts too but keeps nothing from them, so it can run before any tree exists. Trees are
 * shared between columns of equal type text, and a column without one has its text read on demand.
 */
#include "schema/table_schema.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

namespace hx {
namespace {

// Returns references into the caller's vector, not copies, so the result is usable only while that
// vector lives and is not resized. Columns with equal positions keep their list order.
template <typename Column>
std::vector<std::reference_wrapper<const Column>> by_position(const std::vector<Column>& columns) {
  std::vector<std::reference_wrapper<const Column>> out(columns.begin(), columns.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const Column& a, const Column& b) { return a.position < b.position; });
  return out;
}

// The first i where the sorted positions stop being 0, 1, 2, ...; duplicates
// count as a gap at the place the next position should have been.
template <typename Column>
std::optional<std::uint64_t> first_position_gap(const std::vector<Column>& columns) {
  // Positions {0, 2, 3} give 1, since the value at index 1 is 2; {0, 0, 1} also give 1, and {1}
  // gives 0. An empty list has no gap, which lets a table without clustering columns pass.
  std::vector<std::uint64_t> positions;
  positions.reserve(columns.size());
  for (const Column& c : columns) positions.push_back(c.position);
  std::sort(positions.begin(), positions.end());
  for (std::uint64_t i = 0; i < positions.size(); ++i) {
    if (positions[i] != i) return i;
  }
  return std::nullopt;
}

// The declared column names, so that checking every key and dropped column
// stays linear in the size of the schema.
std::unordered_set<std::string_view> declared_names(const std::vector<ColumnSchema>& columns) {
  // The set holds views of the names inside `columns`, so it must not outlive that vector or
  // survive a change to it.
  std::unordered_set<std::string_view> names;
  names.reserve(columns.size());
  for (const ColumnSchema& c : columns) names.insert(c.name);
  return names;
}

}  // namespace

// Stops at the first failure, so a schema with several faults reports only the earliest check's.
Status TableSchema::validate() const {
  if (keyspace.empty()) return fail(Error::schema("Keyspace name cannot be empty"));
  if (table.empty()) return fail(Error::schema("Table name cannot be empty"));
  if (partition_keys.empty()) return fail(Error::schema("Table must have at least one partition key"));
  if (auto gap = first_position_gap(partition_keys)) {
    return fail(Error::schema(fmt::format(
        "Partition key positions must be contiguous starting from 0, found gap at position {}", *gap)));
  }
  if (auto gap = first_position_gap(clustering_keys)) {
    return fail(Error::schema(fmt::format(
        "Clustering key positions must be contiguous starting from 0, found gap at position {}", *gap)));
  }
  for (const ColumnSchema& column : columns) {
    // Only the reading of the text is tested: the tree is discarded, and user type names are not
    // looked up because no registry is at hand.
    auto parsed = parse_cql_type(column.data_type);
    if (!parsed) {
      return fail(Error::schema(fmt::format("Invalid data type '{}' for column '{}': {}", column.data_type,
                                            column.name, parsed.error().to_string())));
    }
  }
  const auto declared = declared_names(columns);
  for (const KeyColumn& key : partition_keys) {
    if (!declared.contains(key.name)) {
      return fail(Error::schema(fmt::format("Partition key '{}' not found in columns list", key.name)));
    }
  }
  for (const ClusteringColumn& key : clustering_keys) {
    if (!declared.contains(key.name)) {
      return fail(Error::schema(fmt::format("Clustering key '{}' not found in columns list", key.name)));
    }
  }
  return validate_dropped_columns();
}

Status TableSchema::validate_dropped_columns() const {
  if (dropped_columns.empty()) return {};
  const auto declared = declared_names(columns);
  // The map is unordered, so when several dropped names are undeclared, which one the error names
  // is unspecified.
  for (const auto& [name, dropped_at] : dropped_columns) {
    if (!declared.contains(name)) {
      return fail(Error::schema(fmt::format(
          "dropped column '{}' must remain declared in `columns` (with its type) so its cells can be decoded and "
          "purged during compaction; a dropped column present only in `dropped_columns` cannot be decoded",
          name)));
    }
  }
  return {};
}

Result<TableSchema> TableSchema::from_sstable_header(const SSTableHeader& header) {
  std::vector<const HeaderColumn*> partition;
  std::vector<const HeaderColumn*> clustering;
  for (const HeaderColumn& column : header.columns) {
    if (!column.is_key_column) continue;
    (column.is_clustering_column ? clustering : partition).push_back(&column);
  }
  // Both loops must precede the sorts, whose comparator dereferences `key_position` without
  // testing it.
  for (const HeaderColumn* column : partition) {
    if (!column->key_position) {
      return fail(Error::schema(
          fmt::format("Partition key column '{}' missing key_position in SSTable header", column->name)));
    }
  }
  for (const HeaderColumn* column : clustering) {
    if (!column->key_position) {
      return fail(Error::schema(
          fmt::format("Clustering key column '{}' missing key_position in SSTable header", column->name)));
    }
  }
  const auto by_key_position = [](const HeaderColumn* a, const HeaderColumn* b) {
    return *a->key_position < *b->key_position;
  };
  std::stable_sort(partition.begin(), partition.end(), by_key_position);
  std::stable_sort(clustering.begin(), clustering.end(), by_key_position);

  TableSchema schema;
  schema.keyspace = header.keyspace;
  schema.table = header.table_name;
  // Header positions only order the keys: gaps and offsets disappear.
  for (size_t i = 0; i < partition.size(); ++i) {
    // Partition positions 2 and 5 in the header become 0 and 1 here, which the contiguity check in
    // validate() requires. The type tree stays empty until resolve_column_types() runs.
    schema.partition_keys.push_back(KeyColumn{partition[i]->name, partition[i]->column_type, i, {}});
  }
  for (size_t i = 0; i < clustering.size(); ++i) {
    schema.clustering_keys.push_back(ClusteringColumn{
        clustering[i]->name, clustering[i]->column_type, i,
        clustering[i]->is_reversed ? ClusteringOrder::Desc : ClusteringOrder::Asc, {}});
  }
  for (const HeaderColumn& column : header.columns) {
    // Key columns are listed here as well, since validate() looks up each key name in `columns`;
    // they are the ones marked not nullable.
    schema.columns.push_back(ColumnSchema{column.name, column.column_type, !column.is_key_column, column.is_static, {}});
  }
  // Tested ahead of validate(), which would also refuse an empty partition key, so that the
  // message points to the header.
  if (schema.partition_keys.empty()) return fail(Error::schema("No partition keys found in SSTable header"));
  HX_TRY(schema.validate());
  // With no registry, user types stay as unresolved references in the trees. Calling the function
  // again with one replaces those trees.
  resolve_column_types(schema, nullptr);
  return schema;
}

std::vector<std::reference_wrapper<const ClusteringColumn>> TableSchema::clustering_keys_by_position() const {
  return by_position(clustering_keys);
}

namespace {

// One table names few distinct types: each text is read and resolved once,
// and the columns sharing it share the tree.
class ColumnTypeResolver {
 public:
  // The keyspace is held as a view, so the string behind it must outlive the resolver.
  ColumnTypeResolver(const UdtRegistry* udts, std::string_view keyspace) : udts_(udts), keyspace_(keyspace) {}

  // The text alone suffices as cache key because the registry and keyspace are fixed for the
  // resolver's lifetime.
  CqlTypeRef operator()(const std::string& text) {
    if (auto it = resolved_.find(text); it != resolved_.end()) return it->second;
    CqlTypeRef out;
    if (auto parsed = parse_cql_type(text)) {
      if (udts_ != nullptr) {
        // A definition cycle, or a type that would grow past the bound of
        // resolved types, leaves the names unresolved; the registration of
        // schema files reports both.
        if (auto resolved = udts_->resolve_user_types(*parsed, keyspace_)) parsed = std::move(resolved);
      }
      out = CqlTypeRef(std::move(*parsed));
    }
    // A text that does not read is stored too, as an empty reference, so its later columns do not
    // parse it again.
    resolved_.emplace(text, out);
    return out;
  }

 private:
  const UdtRegistry* udts_;
  std::string_view keyspace_;
  std::unordered_map<std::string, CqlTypeRef> resolved_;
};

}  // namespace

// Unlike ColumnTypeResolver, a failure to fill in user types is returned as an error rather than
// leaving the names unresolved.
Result<CqlTypeRef> checked_column_type(const CqlTypeRef& resolved, const std::string& data_type,
                                       const UdtRegistry* udts, std::string_view keyspace) {
  // An existing tree is returned as it stands, without consulting `udts`, even if its user types
  // were never filled in.
  if (resolved) return resolved;
  HX_ASSIGN_OR_RETURN(CqlType parsed, parse_cql_type(data_type));
  if (udts != nullptr) {
    HX_ASSIGN_OR_RETURN(parsed, udts->resolve_user_types(parsed, keyspace));
  }
  return CqlTypeRef(std::move(parsed));
}

// Passes no registry, so a tree read here from text keeps its user type references unresolved.
CqlTypeRef column_type(const CqlTypeRef& resolved, const std::string& data_type) {
  auto type = checked_column_type(resolved, data_type);
  return type ? std::move(*type) : CqlTypeRef();
}

void resolve_column_types(TableSchema& schema, const UdtRegistry* udts) {
  // One resolver serves all three lists, so a key column and its entry in `columns` share a tree
  // when their texts match.
  ColumnTypeResolver resolve(udts, schema.keyspace);
  for (KeyColumn& key : schema.partition_keys) key.type = resolve(key.data_type);
  for (ClusteringColumn& key : schema.clustering_keys) key.type = resolve(key.data_type);
  for (ColumnSchema& column : schema.columns) column.type = resolve(column.data_type);
}

std::vector<std::reference_wrapper<const KeyColumn>> sort_key_columns_by_position(
    const std::vector<KeyColumn>& partition_keys) {
  return by_position(partition_keys);
}

}  // namespace hx
