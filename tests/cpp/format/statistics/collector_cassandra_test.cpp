// What Cassandra's own export shows of two small generations with TTLs,
// reported to the collector the way the Data.db writer reports rows and
// cells: the STATS component must come out as the one Cassandra wrote
// (the partition sizes and compression ratio aside).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "format/statistics/metadata_collector.h"
#include "format/statistics/statistics_image.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

std::filesystem::path table_dir(const std::string& kind, const std::string& table) {
  const auto root = std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "nb" / "set3_deletions" /
                    kind / "set3_deletions";
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (e.path().filename().string().starts_with(table + "-")) return e.path();
  }
  return {};
}

std::int32_t as_int(const nlohmann::json& j) {
  return j.is_string() ? static_cast<std::int32_t>(std::stoll(j.get<std::string>())) : j.get<std::int32_t>();
}

TEST(CollectorCassandraTest, RowsWithTtlsGiveCassandrasStats) {
  for (const std::string table : {"ttl_cells", "ttl_default"}) {
    SCOPED_TRACE(table);
    std::ifstream dump(table_dir("dump", table) / "nb-1-big.jsonl");
    ASSERT_TRUE(dump);
    MetadataCollector collector;
    std::string line;
    while (std::getline(dump, line)) {
      const auto partition = nlohmann::json::parse(line);
      std::uint64_t cells = 0;
      for (const auto& row : partition["rows"]) {
        const auto& live = row["liveness_info"];
        const std::int64_t ts = std::stoll(live["tstamp"].get<std::string>());
        const std::int32_t ttl = live.contains("ttl") ? as_int(live["ttl"]) : kNoTtl;
        const std::int32_t expires = live.contains("expires_at") ? as_int(live["expires_at"]) : kNoDeletionTime;
        collector.update_liveness(ts, ttl, expires);
        // Cells written with the row carry its timestamp and TTL.
        for (const auto& cell : row["cells"]) {
          ASSERT_FALSE(cell.contains("tstamp") || cell.contains("ttl") || cell.contains("deletion_info"));
          collector.update_cell(ts, ttl, expires);
          ++cells;
        }
        collector.update_row(static_cast<std::int64_t>(row["cells"].size()));
      }
      collector.add_partition(0, cells);
    }
    auto image = decode_statistics(test::read_file(table_dir("data", table) / "nb-1-big-Statistics.db"));
    ASSERT_TRUE(image) << image.error().to_string();
    StatsComponent ours = collector.stats({});
    // These generations are compressed: their partition sizes need the
    // uncompressed Data.db, and their ratio is what compression achieved
    // (ours are uncompressed, -1).
    ours.partition_sizes = image->stats.partition_sizes;
    EXPECT_EQ(ours.compression_ratio, kNoCompressionRatio);
    ours.compression_ratio = image->stats.compression_ratio;
    EXPECT_EQ(ours.min_timestamp, image->stats.min_timestamp);
    EXPECT_EQ(ours.max_timestamp, image->stats.max_timestamp);
    EXPECT_EQ(ours.min_local_deletion_time, image->stats.min_local_deletion_time);
    EXPECT_EQ(ours.max_local_deletion_time, image->stats.max_local_deletion_time);
    EXPECT_EQ(ours.min_ttl, image->stats.min_ttl);
    EXPECT_EQ(ours.max_ttl, image->stats.max_ttl);
    EXPECT_EQ(ours.tombstone_drop_times, image->stats.tombstone_drop_times);
    EXPECT_EQ(ours.cells_per_partition, image->stats.cells_per_partition);
    EXPECT_EQ(ours.total_rows, image->stats.total_rows);
    EXPECT_EQ(ours.total_columns_set, image->stats.total_columns_set);
    EXPECT_EQ(ours, image->stats);
  }
}

}  // namespace
}  // namespace hx
