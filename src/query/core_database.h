// The read side of one open data directory as its user sees it: CQL text in,
// results out, with statistics and a way to pick up generations written
// since the open. Every builder of a database (the plain open, which infers
// schemas from the generations, and the ingestion of schema files) ends in
// `from_parts`, so the query engine is always built the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "engine/storage_engine.h"
#include "query/prepared_query.h"
#include "query/result.h"
#include "query/row_eval.h"
#include "query/select_stream.h"
#include "query/telemetry.h"
#include "schema/schema_registry.h"

namespace hx::query {

class QueryEngine;

// The block cache's figures are the storage engine's shared Data.db block
// cache (0 when it is switched off). No read path keeps a row cache or counts
// its buffers, so the other counters stay at zero; they are kept so that
// statistics have one shape.
struct MemoryStatsSnapshot {
  std::uint64_t block_cache_hits = 0, block_cache_misses = 0, row_cache_hits = 0, row_cache_misses = 0,
                total_memory_used = 0, buffer_allocations = 0, buffer_deallocations = 0;
};

// Three copies taken one after the other, not one atomic snapshot: a query
// finishing in between may show in one part and not in another.
struct CoreStats {
  StorageStats storage;
  MemoryStatsSnapshot memory;
  QueryStatsSnapshot query;
};

class CoreDatabase {
 public:
  // Without schema files (the ingestion's open with none): tables are read
  // with the schemas their generations declare. A missing data directory is
  // an Io error naming it. `clock` is the time reads judge expiry by (the
  // system clock when none is given).
  static Result<std::shared_ptr<CoreDatabase>> open(std::filesystem::path data_dir, Config config,
                                                    std::shared_ptr<const Clock> clock = nullptr);
  // Built by the data-directory ingestion (schema files given) or by open():
  // every builder goes through this. `registry` is the one the storage
  // engine resolves schemas through (none: the storage engine's own).
  static std::shared_ptr<CoreDatabase> from_parts(Config config, std::shared_ptr<StorageEngine> storage,
                                                  std::shared_ptr<const SchemaRegistry> registry,
                                                  std::shared_ptr<const Clock> clock = nullptr);

  // With a sink, a SELECT may hand it its rows as it reads them (see
  // QueryEngine::execute).
  Result<ResultSet> execute(std::string_view text, const ResultRowSink* sink = nullptr) const;
  Result<std::shared_ptr<const PreparedQuery>> prepare(std::string_view text) const;
  Result<StreamingQueryResult> execute_streaming(std::string_view text, std::uint64_t buffer_size,
                                                 std::uint64_t chunk_size,
                                                 StreamReader reader = StreamReader::Stream) const;
  Result<CoreStats> stats() const;
  // Re-lists the data directory (`check` as StorageEngine::refresh takes
  // it); cached plans stay, as they name tables and each run takes the
  // table's current generations.
  Result<RefreshReport> refresh(const StorageEngine::ListingCheck& check = {}) const;
  // Closes every generation's files and maps now (StorageEngine::close),
  // whoever still holds the database, its prepared statements or its
  // caches; reads already running finish on what they took. Every later
  // read and refresh fails with `refusal`.
  void close(Error refusal) const;
  const Config& config() const;

  const std::shared_ptr<StorageEngine>& storage() const { return storage_; }
  // The registered schemas the database answers with; tables it does not
  // hold are read by their discovered schemas.
  const std::shared_ptr<const SchemaRegistry>& registry() const { return registry_; }
  const std::shared_ptr<const QueryEngine>& query_engine() const { return query_engine_; }

  // Only the builders above construct a database.
  class PartsKey {
    friend class CoreDatabase;
    PartsKey() = default;
  };
  CoreDatabase(PartsKey, Config config, std::shared_ptr<StorageEngine> storage,
               std::shared_ptr<const SchemaRegistry> registry, std::shared_ptr<const QueryEngine> query_engine);

 private:
  Config config_;
  std::shared_ptr<StorageEngine> storage_;
  std::shared_ptr<const SchemaRegistry> registry_;
  std::shared_ptr<const QueryEngine> query_engine_;
};

}  // namespace hx::query
