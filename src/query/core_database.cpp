/*
 * Joins a storage engine, a schema registry and a query engine into one database object and passes
 * each request to the engine that answers it. Text queries go to the query engine, refresh and
 * close to the storage engine, and statistics are gathered from both. The members are set once, in
 * the constructor, and the request methods are const.
 */
#include "query/core_database.h"

#include <utility>

#include "engine/schema_discovery.h"
#include "os/platform.h"
#include "query/ingestion.h"
#include "query/query_engine.h"

namespace hx::query {

CoreDatabase::CoreDatabase(PartsKey, Config config, std::shared_ptr<StorageEngine> storage,
                           std::shared_ptr<const SchemaRegistry> registry, std::shared_ptr<const QueryEngine> query_engine)
    : config_(std::move(config)),
      storage_(std::move(storage)),
      registry_(std::move(registry)),
      query_engine_(std::move(query_engine)) {}

Result<std::shared_ptr<CoreDatabase>> CoreDatabase::open(std::filesystem::path data_dir, Config config,
                                                         std::shared_ptr<const Clock> clock) {
  // One open serves both: without schema files, every table is read with
  // the schema its generations declare.
  IngestionOptions options;
  options.clock = std::move(clock);
  HX_ASSIGN_OR_RETURN(IngestionResult result, ingest(std::move(data_dir), {}, std::move(config), std::move(options)));
  return std::move(result.database);
}

std::shared_ptr<CoreDatabase> CoreDatabase::from_parts(Config config, std::shared_ptr<StorageEngine> storage,
                                                       std::shared_ptr<const SchemaRegistry> registry,
                                                       std::shared_ptr<const Clock> clock) {
  // The fallback has to be read before storage is moved from below. Without a registry, storage
  // must not be null, as it is dereferenced here.
  if (!registry) registry = storage->registry();
  // config and storage are passed without a move because the database takes them next; moving
  // either here would hand it an emptied one.
  auto engine = std::make_shared<const QueryEngine>(config, storage, std::move(clock));
  // make_shared constructs from outside the class, so the constructor has to be public; the
  // PartsKey it asks for is made here, inside a member.
  return std::make_shared<CoreDatabase>(PartsKey{}, std::move(config), std::move(storage), std::move(registry),
                                        std::move(engine));
}

Result<ResultSet> CoreDatabase::execute(std::string_view text, const ResultRowSink* sink) const {
  return query_engine_->execute(text, sink);
}

Result<std::shared_ptr<const PreparedQuery>> CoreDatabase::prepare(std::string_view text) const {
  return query_engine_->prepare(text);
}

Result<StreamingQueryResult> CoreDatabase::execute_streaming(std::string_view text, std::uint64_t buffer_size,
                                                             std::uint64_t chunk_size, StreamReader reader) const {
  return query_engine_->execute_streaming(text, buffer_size, chunk_size, reader);
}

Result<CoreStats> CoreDatabase::stats() const {
  CoreStats out;
  out.storage = storage_->stats();
  const BlockCacheCounters cache = storage_->block_cache_counters();
  out.memory.block_cache_hits = cache.hits;
  out.memory.block_cache_misses = cache.misses;
  out.query = query_engine_->stats();
  return out;
}

Result<RefreshReport> CoreDatabase::refresh(const StorageEngine::ListingCheck& check) const {
  return storage_->refresh(check);
}

void CoreDatabase::close(Error refusal) const { storage_->close(std::move(refusal)); }

const Config& CoreDatabase::config() const { return config_; }

}  // namespace hx::query
