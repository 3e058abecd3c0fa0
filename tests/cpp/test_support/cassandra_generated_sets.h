// The sets of tables Cassandra wrote under
// tests/data/cassandra-generated/<format>/<set>/, each with its schema.cql
// loaded, for tests that decode those tables with their real schemas.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "schema/files/cql_loader.h"
#include "types/udt_registry.h"

namespace hx::test {

struct GeneratedSet {
  std::string format;  // "oa", "nb" or "da"
  std::filesystem::path dir;
  std::optional<LoadedSchemas> schema;  // nothing when schema.cql did not load
  std::string error;                    // why it did not
  // Behind a pointer: decoders keep its address while the set moves.
  std::unique_ptr<UdtRegistry> udts = std::make_unique<UdtRegistry>();
};

inline std::vector<GeneratedSet> generated_sets() {
  std::vector<GeneratedSet> out;
  for (const char* format : {"oa", "nb", "da"}) {
    const std::filesystem::path root = std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / format;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      GeneratedSet& set = out.emplace_back();
      set.format = format;
      set.dir = entry.path();
      auto loaded = load_cql_schema_file(set.dir / "schema.cql");
      if (!loaded) {
        set.error = loaded.error().to_string();
      } else if (!*loaded) {
        set.error = "no statement in schema.cql";
      } else {
        set.schema = std::move(**loaded);
        for (const auto& [name, def] : set.schema->udts) set.udts->register_udt(def);
      }
    }
  }
  return out;
}

}  // namespace hx::test
