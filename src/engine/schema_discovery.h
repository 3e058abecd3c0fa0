// The schema of a table recovered from its SSTables alone, for a data
// directory opened without schema files.
//
// What the serialization header of Statistics.db declares is taken as it
// stands: the partition-key and clustering types (with their order), and the
// static and regular columns with their names and types. Key columns carry
// no names on disk, so they get the names Cassandra gives unnamed keys: "key",
// "key2", ... for the partition key and "column1", "column2", ... for the
// clustering columns. Values are sampled from the rows only to say what the
// header cannot: a type missing from the header, and which columns look worth
// indexing. Several generations of one table are merged: the keys must agree,
// and a column named by any of them is a column of the table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "engine/data_files.h"
#include "engine/discovered_types.h"
#include "os/platform.h"
#include "schema/discovery/type_inference.h"
#include "schema/schema_registry.h"
#include "schema/table_schema.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Tables the discovery cache holds; the oldest entry goes when one more is
// stored. (The registry's `max_cached_tables` setting is another cache's.)
inline constexpr std::size_t kMaxDiscoveredTables = 100;

enum class ConfidenceLevel : std::uint8_t { High, Medium, Low };

enum class DiscoveredKind : std::uint8_t { PartitionKey, Clustering, Static, Regular };

// Where a column's type came from.
enum class TypeSource : std::uint8_t { Header, Sampled };

struct DiscoveredColumn {
  std::string name;
  // The type as the generations' own reads decode it: the header's type
  // text, which keeps a user type's marshal class text.
  std::string data_type;
  // The same type as CQL writes it, user types by name: "frozen<address>".
  std::string cql_type;
  DiscoveredKind kind = DiscoveredKind::Regular;
  ClusteringOrder order = ClusteringOrder::Asc;  // clustering columns only
  // Place among the partition-key or clustering columns, or among the
  // static and regular columns, counted from 0.
  std::uint64_t position = 0;
  TypeSource type_source = TypeSource::Header;
  // What the sampled values say (type "text" with no sample).
  InferredType inferred;
  // 1 for a declared type; for a sampled one, the share of samples whose
  // kind matches the inferred type.
  double confidence = 1.0;
  bool nullable = true;
};

struct IndexCandidate {
  std::string index_name;  // the column name followed by "_idx"
  std::string column;
};

struct DiscoveryWarning {
  std::string message;
  std::string column;  // empty when the warning concerns no one column
};

struct SchemaDiscoveryResult {
  std::string keyspace;
  std::string table;
  std::vector<DiscoveredColumn> partition_keys;   // in key order
  std::vector<DiscoveredColumn> clustering_keys;  // in clustering order
  std::vector<DiscoveredColumn> columns;          // static, then regular columns
  std::map<std::string, CollectionTypeInfo> collection_types;  // by column name
  std::vector<DiscoveredUdt> user_types;                       // by name
  std::vector<IndexCandidate> index_candidates;
  std::vector<std::string> sstable_paths;  // as given, in order
  std::uint64_t rows_sampled = 0;
  ConfidenceLevel confidence = ConfidenceLevel::Low;
  std::vector<DiscoveryWarning> warnings;
  std::chrono::system_clock::time_point discovered_at{};
  std::uint64_t discovery_millis = 0;

  // The schema the engine decodes and merges the generations by: column
  // types are the header's type texts, so user types need no registry,
  // except a non-frozen user type, named as CQL names it (the generations'
  // own headers still decode its cells field by field).
  Result<TableSchema> to_table_schema() const;
};

// What the storage engine calls for a table that has no registered schema,
// with the names the reads know the table by where it has them.
using SchemaDiscoveryHook = std::function<Result<std::shared_ptr<const TableSchema>>(
    const std::vector<std::shared_ptr<const SSTableReader>>&, const std::optional<SSTableKeyspaceTable>& names)>;

class SchemaDiscovery {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `clock` defaults to the system clock; tests pass their own.
  SchemaDiscovery(Config config, DiscoveryConfig settings, std::shared_ptr<const Platform> platform,
                  Clock clock = nullptr);

  // Opens each Data.db path and discovers the table from them. A path that
  // cannot be opened, or whose rows cannot be read, fails the discovery with
  // an error naming it. An empty list gives a result without columns.
  Result<SchemaDiscoveryResult> discover_table_schema(const std::string& keyspace, const std::string& table,
                                                      const std::vector<std::string>& sstable_paths) const;

  // The same over generations opened already, under `names` (the keyspace
  // and table the reads name it by); without, under the names of the first
  // one's header (its own directories').
  Result<SchemaDiscoveryResult> discover_table_schema(
      const std::vector<std::shared_ptr<const SSTableReader>>& readers,
      const std::optional<SSTableKeyspaceTable>& names = std::nullopt) const;

  // The engine's entry: the discovered table as a schema. A table whose
  // generations give no partition key is an error.
  Result<std::shared_ptr<const TableSchema>> discover_schema(
      const std::vector<std::shared_ptr<const SSTableReader>>& readers,
      const std::optional<SSTableKeyspaceTable>& names = std::nullopt) const;

  // `discover_schema` of this service, in the form the engine holds.
  SchemaDiscoveryHook hook() const;

  std::size_t cached_tables() const;

 private:
  struct CacheEntry {
    SchemaDiscoveryResult result;
    std::chrono::system_clock::time_point stored_at;
  };

  Result<SchemaDiscoveryResult> discover(const std::string& keyspace, const std::string& table,
                                         const std::vector<std::string>& paths,
                                         const std::function<Result<std::shared_ptr<const SSTableReader>>(size_t)>& open)
      const;
  std::optional<SchemaDiscoveryResult> cached(const std::string& qualified, const std::vector<std::string>& paths,
                                              std::chrono::system_clock::time_point now) const;
  void store(const std::string& qualified, const SchemaDiscoveryResult& result) const;

  Config config_;
  DiscoveryConfig settings_;
  std::shared_ptr<const Platform> platform_;
  Clock clock_;
  TypeInferencer inferencer_;
  // Shared by every discovery through this service; the lock is never held
  // while generations are read.
  mutable std::shared_mutex cache_mutex_;
  mutable std::map<std::string, CacheEntry> cache_;
};

// Discovery over already opened generations with the default settings and no
// cache: what the engine hooks in when it is given no service of its own.
Result<std::shared_ptr<const TableSchema>> discover_table_schema(
    const std::vector<std::shared_ptr<const SSTableReader>>& readers,
    const std::optional<SSTableKeyspaceTable>& names = std::nullopt);

}  // namespace hx
