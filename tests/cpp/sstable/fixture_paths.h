// Paths of the real Cassandra generations: those generated for this project
// under tests/data, and Cassandra's own legacy test SSTables in the shared
// fixtures beside the repository, named "cassandra/<set>" here.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/legacy_fixtures.h"

namespace hx::test {

inline std::filesystem::path test_data_dir() { return HALVEX_TEST_DATA_DIR; }

inline constexpr std::string_view kLegacyPrefix = "cassandra";

// Where a fixture path lies: "cassandra" and "cassandra/..." name the
// shared legacy fixtures, anything else lies under tests/data.
inline std::filesystem::path test_data_path(const std::string& relative) {
  if (relative == kLegacyPrefix) return legacy_fixtures_dir();
  if (relative.starts_with(std::string(kLegacyPrefix) + "/")) {
    return legacy_fixtures_dir() / relative.substr(kLegacyPrefix.size() + 1);
  }
  return test_data_dir() / relative;
}

// The name of a fixture file as test_data_path takes it.
inline std::string fixture_name(const std::string& file) {
  const std::filesystem::path path(file);
  const auto legacy = std::filesystem::relative(path, legacy_fixtures_dir());
  if (!legacy.empty() && !legacy.string().starts_with("..")) {
    return std::string(kLegacyPrefix) + "/" + legacy.string();
  }
  return std::filesystem::relative(path, test_data_dir()).string();
}

// Every "-Data.db" file below `relative` (under tests/data), sorted.
inline std::vector<std::string> data_files_under(const std::string& relative) {
  std::vector<std::string> out;
  const auto root = test_data_path(relative);
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.ends_with("-Data.db")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The Data.db of a legacy table: set "nb", kind "clust" gives
// cassandra/nb/legacy_tables/legacy_nb_clust-<hex>/nb-1-big-Data.db.
inline std::string legacy_data_file(const std::string& set, const std::string& kind) {
  const std::string prefix = "legacy_" + set + "_" + kind + "-";
  for (const auto& f : data_files_under("cassandra/" + set)) {
    if (std::filesystem::path(f).parent_path().filename().string().starts_with(prefix)) return f;
  }
  return {};
}

}  // namespace hx::test
