// Helpers shared by the benchmark cases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "query/row_eval.h"

namespace hx::bench {

// Every Data.db below `root` (or `root` itself when it names a file), in
// path order.
inline std::vector<std::string> data_files_under(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  if (fs::is_regular_file(root, ec)) return {root};
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.ends_with("-Data.db")) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The reference time of the generated tables (2025-01-01T00:00:00Z): reads
// at it see what Cassandra's exports saw.
inline constexpr std::int64_t kBenchNow = 1735689600;

class BenchClock final : public hx::query::Clock {
 public:
  std::int64_t now_seconds() const override { return kBenchNow; }
};

}  // namespace hx::bench
