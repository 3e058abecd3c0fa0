#include "sstable/sstable_id.h"

#include <vector>

#include "sstable/block_cache.h"

namespace hx {
namespace {

// Fixed keys of the id hash: ids need to be stable within a process only,
// and a fixed key keeps them reproducible in tests and benchmarks.
constexpr std::uint64_t kIdKey0 = 0x68616c7665782d69ULL;  // "halvex-i"
constexpr std::uint64_t kIdKey1 = 0x642d737374616231ULL;  // "d-sstab1"

void put_le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::uint64_t sstable_id_of(std::string_view data_path, const FileStat& stat) {
  std::vector<std::uint8_t> bytes(data_path.begin(), data_path.end());
  // The path length separates the path from the numbers that follow it.
  put_le64(bytes, data_path.size());
  put_le64(bytes, stat.device);
  put_le64(bytes, stat.inode);
  put_le64(bytes, stat.size);
  put_le64(bytes, static_cast<std::uint64_t>(stat.mtime_ns));
  return siphash13(kIdKey0, kIdKey1, bytes.data(), bytes.size());
}

}  // namespace hx
