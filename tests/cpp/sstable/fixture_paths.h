// Paths of the real Cassandra generations: those generated for this project
// under tests/data, and Cassandra's own legacy test SSTables in the shared
// folder beside the repository (test_support/legacy_fixtures.h), named
// "cassandra/<set>/..." here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/cassandra_generations.h"
#include "test_support/legacy_fixtures.h"

namespace hx::test {

inline std::filesystem::path test_data_dir() { return HALVEX_TEST_DATA_DIR; }

// The name of a fixture file: "cassandra/<set>/..." for a legacy table,
// its path under tests/data for any other.
inline std::string fixture_name(const std::string& file) {
  if (const auto legacy = legacy_fixture_path(file)) return "cassandra/" + legacy->string();
  return std::filesystem::path(file).lexically_relative(test_data_dir()).string();
}

// Every "-Data.db" file below tests/data/<relative>, sorted.
inline std::vector<std::string> data_files_under(const std::string& relative) {
  return data_files_below(test_data_dir() / relative);
}

}  // namespace hx::test
