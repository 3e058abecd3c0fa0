// Paths of the real Cassandra generations under tests/data.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hx::test {

inline std::filesystem::path test_data_dir() { return HALVEX_TEST_DATA_DIR; }

// Every "-Data.db" file below `relative` (under tests/data), sorted.
inline std::vector<std::string> data_files_under(const std::string& relative) {
  std::vector<std::string> out;
  const auto root = test_data_dir() / relative;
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
