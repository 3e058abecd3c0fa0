// The records every query answer travels in: the result set, its rows and
// its column descriptions, with the guard that bounds a result's size.
//
// Rows are maps keyed by shared, immutable name objects: every row that one
// step builds holds the same names, so a row costs one map and no copies of
// its column names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::query {

// An output column name shared by every row that holds it.
class ColumnName {
 public:
  explicit ColumnName(std::string_view text) : text_(std::make_shared<const std::string>(text)) {}
  std::string_view view() const { return *text_; }
  const std::string& str() const { return *text_; }

 private:
  std::shared_ptr<const std::string> text_;  // never null
};

// Lets a row's map be searched by plain text without building a name.
struct ColumnNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const ColumnName& name) const { return (*this)(name.view()); }
};
struct ColumnNameEqual {
  using is_transparent = void;
  static std::string_view text(std::string_view t) { return t; }
  static std::string_view text(const ColumnName& n) { return n.view(); }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return text(a) == text(b);
  }
};

using RowValues = std::unordered_map<ColumnName, Value, ColumnNameHash, ColumnNameEqual>;

// Write data of one cell, for WRITETIME and TTL.
struct CellMetadata {
  std::int64_t write_timestamp = 0;           // microseconds since the epoch
  std::optional<std::int64_t> expires_at;     // seconds since the epoch; absent without TTL
  // A collection or user type stored cell by cell: each live cell's write
  // time and expiry, in cell order (write_timestamp is then the first's).
  std::optional<std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> cells;
};

// One result row. A column the row does not hold is absent from `values`,
// never a stored Null.
struct ResultRow {
  RowValues values;
  // The serialised partition key of the row's partition; empty for rows the
  // query computes (aggregated and projected rows).
  Bytes partition_key;
  // Present only in rows read for a select list holding WRITETIME or TTL.
  std::optional<std::unordered_map<std::string, CellMetadata>> cell_metadata;

  // The value under `name`, or null when the row does not hold it.
  const Value* find(std::string_view name) const;
};

struct ResultColumn {
  std::string name;
  std::optional<std::string> table_name;  // "keyspace.table" when known
  std::optional<CqlType> cql_type;
  std::uint64_t position = 0;
  bool nullable = true;
  ValueKind data_type = ValueKind::Text;
};

// How a SELECT reached its data; the codes are stable.
enum class AccessPath : std::uint8_t {
  FallbackNoSchema = 0,
  FallbackKeyNotRestricted = 1,
  FallbackKeyNotEncodable = 2,
  FallbackMetadataScan = 3,
  FallbackReserved4 = 4,
  FallbackReserved5 = 5,
  FullScan = 6,
  PartitionLookup = 7,
  MultiPartitionLookup = 8,
  ClusteringSlice = 9,
  MetadataPartitionLookup = 10,
  StreamingPartitionLookup = 11,
  Unknown = 12,
};

// The name telemetry and results show; none for Unknown.
std::optional<std::string_view> access_path_name(AccessPath path);

struct ResultSet {
  std::vector<ResultColumn> columns;
  std::vector<ResultRow> rows;
  std::uint64_t rows_affected = 0;
  std::uint64_t execution_time_ms = 0;
  std::optional<std::uint64_t> total_rows;
  std::optional<std::string> plan_type;
  std::vector<std::string> access_path_names;
  AccessPath access_path = AccessPath::Unknown;
};

// Byte estimate of one value as a result holds it.
std::uint64_t estimate_result_value_size(const Value& value);

// Fails with ResultTooLarge when the estimated size of the rows exceeds
// `max_bytes`, then with a QueryExecution error when there are more than
// `max_rows` rows. Both limits are inclusive.
Status check_result_limits(const std::vector<ResultRow>& rows, std::uint64_t max_bytes, std::uint64_t max_rows);

}  // namespace hx::query
