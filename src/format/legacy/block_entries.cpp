/*
 * Turns decoded block bytes into entries or into sorted column cells, and derives keyspace and
 * table names from a path. Block entries go through entry_field for each of their three fields,
 * with the key handed to split_entry_key for checking against the schema. Schema-driven partitions
 * are read by read_schema_partition and then flattened by partition_cells. The first fault ends a
 * call, and what was gathered until then is dropped.
 */
#include "format/legacy/block_entries.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/hex_text.h"
#include "base/utf8_validation.h"
#include "format/legacy/key_parsing.h"
#include "format/legacy/value_parsing.h"

namespace hx::legacy {
namespace {

// Reads a length vint and returns a view of that many bytes, not a copy; callers copy what they
// keep.
Result<std::span<const std::uint8_t>> entry_field(ByteCursor& in, std::uint64_t limit, std::string_view what) {
  const size_t at = in.position();
  auto length = in.unsigned_vint();
  if (!length) return fail(in.corruption(fmt::format("Failed to parse {} length", what)));
  if (*length > limit || *length > in.remaining()) {
    // Taken before the seek, which would otherwise add the length vint's own bytes to the number
    // reported. The seek makes the error point at the length field.
    const auto remaining = in.remaining();
    HX_TRY(in.seek(at));
    return fail(in.corruption(
        fmt::format("Invalid {} length {} (limit {}, remaining {})", what, *length, limit, remaining)));
  }
  return *in.bytes(*length);
}

// The bytes FF 01 are not UTF-8 and become "binary_ff01".
std::string table_text(std::span<const std::uint8_t> id) {
  if (is_valid_utf8(id)) return std::string(id.begin(), id.end());
  std::string out = "binary_";
  for (auto b : id) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

Result<std::vector<LegacyEntry>> split_legacy_entries(ByteCursor in, const TableSchema* schema,
                                                      SSTableVersion version) {
  std::vector<LegacyEntry> out;
  while (!in.at_end()) {
    LegacyEntry entry;
    entry.offset = in.offset();
    HX_ASSIGN_OR_RETURN(auto id, entry_field(in, kMaxTableIdLength, "table ID"));
    entry.table = table_text(id);
    // Copied before the key length is read, so errors from split_entry_key carry the offset where
    // the key field starts.
    const ByteCursor key_at = in;
    HX_ASSIGN_OR_RETURN(auto key, entry_field(in, kMaxEntryKeyLength, "key"));
    // An empty key skips the split, so such an entry passes even with a null schema, with key and
    // components left empty.
    if (!key.empty()) {
      HX_ASSIGN_OR_RETURN(entry.components, split_entry_key(key_at, key, schema, version));
      entry.key = entry.components.joined();
    }
    HX_ASSIGN_OR_RETURN(auto value, entry_field(in, kMaxEntryValueLength, "value"));
    if (!value.empty()) entry.value = Bytes(value.begin(), value.end());
    entry.end = in.offset();
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<PartitionCells>> parse_partition_rows(ByteCursor in, const SchemaPartitionContext& context) {
  std::vector<PartitionCells> out;
  // Each successful read consumes at least 12 bytes (9 of header, two counts and the parts byte),
  // so the loop always moves forward.
  while (!in.at_end()) {
    HX_ASSIGN_OR_RETURN(auto partition, read_schema_partition(in, context));
    HX_ASSIGN_OR_RETURN(auto item, partition_cells(std::move(partition), context, in));
    out.push_back(std::move(item));
  }
  return out;
}

// Takes the partition by value so that the cell values can be moved out of it instead of copied.
Result<PartitionCells> partition_cells(ParsedPartition partition, const SchemaPartitionContext& context,
                                       const ByteCursor& at) {
  PartitionCells item;
  item.key = partition.key;
  item.components = partition.components;
  std::vector<std::pair<std::string, Value>> cells;
  auto keep = [&](const std::string& name) {
    if (context.schema == nullptr) return true;
    return std::any_of(context.schema->columns.begin(), context.schema->columns.end(),
                       [&](const ColumnSchema& c) { return c.name == name; });
  };
  if (context.schema != nullptr) {
    const auto key_columns = sort_key_columns_by_position(context.schema->partition_keys);
    // Components pair with key columns by index, so the columns must be in position order first.
    // The shorter list ends the loop: a key column without a component gets no cell.
    for (size_t i = 0; i < key_columns.size() && i < partition.components.size(); ++i) {
      const auto& component = partition.components[i];
      auto value = decode_column_value(component, key_columns[i].get(), context.schema->keyspace);
      if (!value) {
        return fail(at.corruption(fmt::format("partition key column '{}': {}", key_columns[i].get().name,
                                              value.error().message())));
      }
      cells.emplace_back(key_columns[i].get().name, std::move(*value));
    }
  }
  // Rows are flattened without a marker between them: two rows that both hold column "v" give two
  // cells named "v".
  for (auto& row : partition.rows) {
    for (auto& [name, value] : row.cells) {
      if (keep(name)) cells.emplace_back(name, std::move(value));
    }
  }
  if (partition.static_cells) {
    for (auto& [name, value] : *partition.static_cells) {
      if (keep(name)) cells.emplace_back(name, std::move(value));
    }
  }
  // The sort has to be stable: cells of the same name keep the order they were added in, which is
  // row order, and static cells come after those of rows.
  std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  item.cells = std::move(cells);
  return item;
}

// Works on the text of the path alone: "/data/ks/users-1a2b/file.db" gives "ks" and "users".
Result<std::pair<std::string, std::string>> table_name_from_path(std::string_view path) {
  const std::filesystem::path file(path);
  const auto table_dir = file.parent_path();
  if (table_dir.empty()) return fail(Error::schema("SSTable path has no parent directory"));
  const std::string table_name = table_dir.filename().string();
  if (table_name.empty() || table_name == "." || table_name == ".." || !is_valid_utf8(table_name)) {
    return fail(Error::schema("Invalid table directory name"));
  }
  // The last dash separates the id, so "a-b-12" gives the table name "a-b".
  const auto dash = table_name.rfind('-');
  if (dash == std::string::npos) {
    return fail(Error::schema(
        fmt::format("Table directory '{}' does not match 'tablename-uuid' format", table_name)));
  }
  const auto keyspace_dir = table_dir.parent_path();
  if (keyspace_dir.empty()) return fail(Error::schema("Table directory has no parent (keyspace) directory"));
  const std::string keyspace = keyspace_dir.filename().string();
  if (keyspace.empty() || keyspace == "." || keyspace == ".." || !is_valid_utf8(keyspace)) {
    return fail(Error::schema("Invalid keyspace directory name"));
  }
  return std::pair{keyspace, table_name.substr(0, dash)};
}

}  // namespace hx::legacy
