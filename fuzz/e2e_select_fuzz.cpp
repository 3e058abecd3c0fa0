// SELECT text over fixed real tables: parsed, planned and run to the end.
#include <memory>

#include "config/config.h"
#include "engine/storage_engine.h"
#include "query/core_database.h"
#include "support/fuzz_support.h"

namespace {

const hx::query::CoreDatabase& database() {
  static const std::shared_ptr<hx::query::CoreDatabase> db = [] {
    const auto set_dir = hxfuzz::generated_set("oa", "set1_types");
    auto registry = hxfuzz::registry_for(set_dir);
    hx::StorageEngineOptions options;
    options.registry = registry;
    auto storage = hx::StorageEngine::open(set_dir / "data", std::move(options));
    if (!storage) std::abort();
    return hx::query::CoreDatabase::from_parts(hx::Config::default_config(), *storage, registry);
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  (void)database().execute(hxfuzz::text_of(data, size));
  return 0;
}
