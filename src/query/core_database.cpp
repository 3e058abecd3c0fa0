#include "query/core_database.h"

#include <utility>

#include "engine/schema_discovery.h"
#include "os/platform.h"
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
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const Platform> platform, Platform::create(config));
  auto registry = std::make_shared<const SchemaRegistry>(config, SchemaRegistryConfig::standard(), platform);
  // The hook outlives this call inside the storage engine, so it owns the
  // discovery service (and with it the discovery cache).
  auto discovery = std::make_shared<const SchemaDiscovery>(config, registry->settings().discovery, platform);
  StorageEngineOptions options;
  options.config = config;
  options.platform = platform;
  options.registry = registry;
  options.discover_schema = [discovery](const std::vector<std::shared_ptr<const SSTableReader>>& readers) {
    return discovery->discover_schema(readers);
  };
  HX_ASSIGN_OR_RETURN(std::shared_ptr<StorageEngine> storage, StorageEngine::open(std::move(data_dir), std::move(options)));
  return from_parts(std::move(config), std::move(storage), std::move(registry), std::move(clock));
}

std::shared_ptr<CoreDatabase> CoreDatabase::from_parts(Config config, std::shared_ptr<StorageEngine> storage,
                                                       std::shared_ptr<const SchemaRegistry> registry,
                                                       std::shared_ptr<const Clock> clock) {
  if (!registry) registry = storage->registry();
  auto engine = std::make_shared<const QueryEngine>(config, storage, std::move(clock));
  return std::make_shared<CoreDatabase>(PartsKey{}, std::move(config), std::move(storage), std::move(registry),
                                        std::move(engine));
}

Result<ResultSet> CoreDatabase::execute(std::string_view text) const { return query_engine_->execute(text); }

Result<std::shared_ptr<const PreparedQuery>> CoreDatabase::prepare(std::string_view text) const {
  return query_engine_->prepare(text);
}

Result<StreamingQueryResult> CoreDatabase::execute_streaming(std::string_view text, std::uint64_t buffer_size,
                                                             std::uint64_t chunk_size) const {
  return query_engine_->execute_streaming(text, buffer_size, chunk_size);
}

Result<CoreStats> CoreDatabase::stats() const {
  CoreStats out;
  out.storage = storage_->stats();
  out.query = query_engine_->stats();
  return out;
}

Result<RefreshReport> CoreDatabase::refresh() const { return storage_->refresh(); }

const Config& CoreDatabase::config() const { return config_; }

}  // namespace hx::query
