// Cassandra's own legacy test SSTables (sets na, nb, oa, da and the
// deliberately odd ones), read from the shared fixtures beside the
// repository rather than from a copy committed here.
#pragma once

#include <filesystem>

namespace hx::test {

// <shared>/fixtures/cassandra: "<set>/legacy_tables/<table>-<hex>/...".
inline std::filesystem::path legacy_fixtures_dir() { return HALVEX_LEGACY_FIXTURES_DIR; }

}  // namespace hx::test
