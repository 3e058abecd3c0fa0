// The generations Cassandra wrote under tests/data/cassandra-generated/<version>/,
// each named by the path prefix its component files share
// (".../nb-1-big-"), in a stable order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace hx::test {

// Every "-Data.db" file below `root`, sorted; none when it is not there.
inline std::vector<std::string> data_files_below(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ignored;
  if (!std::filesystem::is_directory(root, ignored)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.ends_with("-Data.db")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether Cassandra's compaction wrote the generation at `path` (the sets
// of set6_compaction, selection-liveness/compacted, and generation 3 of the
// transaction-logs states): its Data.db ends with a chunk of nothing (CRC.db
// with the checksum of no bytes), where a flush's does not.
inline bool compaction_output(const std::string& path) {
  if (path.find("/set6_compaction/") != std::string::npos) return true;
  if (path.find("/selection-liveness/compacted/") != std::string::npos) return true;
  const std::string name = std::filesystem::path(path).filename().string();
  return path.find("/transaction-logs/") != std::string::npos && name.size() > 5 && name.substr(2, 3) == "-3-";
}

// Whether Cassandra 5.0 wrote the nb generation at `path`: set6_compaction's
// c_ tables, compacted as a 5.0 node in its default storage compatibility
// mode writes; 4.1 wrote every other nb generation.
inline bool nb_written_by_cassandra_50(const std::string& path) {
  return compaction_output(path) && path.find("/set6_compaction/c_") != std::string::npos;
}

inline std::vector<std::string> cassandra_generations(const std::string& version) {
  const std::filesystem::path root = std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / version;
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = "Data.db";
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      const std::string full = entry.path().string();
      out.push_back(full.substr(0, full.size() - suffix.size()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hx::test
