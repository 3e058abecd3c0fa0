// A table's columns found by name in constant time: a statement may name
// every one of thousands of columns (a partition key may hold 21845), and
// each name searched for along the lists would make its checks and its plan
// quadratic in the number of columns.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

namespace hx {

struct TableSchema;
struct ColumnSchema;
struct KeyColumn;
struct ClusteringColumn;

// Where each name stands in a table's lists, made the first time the table
// is searched by name and kept in its schema; reads of one schema from
// several threads share it. It describes the lists it was made from: a copy
// of the schema starts without one (its lists are others), and a schema
// whose lists grew, shrank or moved since is searched column by column.
// Whoever changes a searched schema's lists in place, where they may keep
// their size and storage (a column dropped and another added, a rename),
// assigns it a new cache (ColumnNameCache()) first.
class ColumnNameCache {
 public:
  ColumnNameCache() = default;
  ColumnNameCache(const ColumnNameCache&) noexcept {}
  ColumnNameCache& operator=(const ColumnNameCache&) noexcept {
    clear();
    return *this;
  }
  ~ColumnNameCache() { clear(); }

  // A cache says nothing of the table: it takes no part in comparing schemas.
  bool operator==(const ColumnNameCache&) const { return true; }

  struct Index;
  // The index of `schema`'s lists (whose cache this is), made on first use;
  // null when the lists no longer are those it was made from.
  const Index* index(const TableSchema& schema) const;

 private:
  void clear() noexcept;

  // Guards only the making of the index; readers load the pointer.
  mutable std::mutex making_;
  mutable std::atomic<const Index*> index_{nullptr};
};

// The first column of each list with this name (as a search from the front
// finds it), or null.
const ColumnSchema* column_named(const TableSchema& schema, std::string_view name);
const KeyColumn* partition_key_named(const TableSchema& schema, std::string_view name);
const ClusteringColumn* clustering_column_named(const TableSchema& schema, std::string_view name);

inline bool is_partition_key_name(const TableSchema& schema, std::string_view name) {
  return partition_key_named(schema, name) != nullptr;
}

}  // namespace hx
