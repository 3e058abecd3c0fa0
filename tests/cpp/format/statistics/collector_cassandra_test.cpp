// What Cassandra's own export shows of its nb generations (every type,
// collections and user types, counters, static rows, TTLs, cell, row,
// range, collection and partition deletions), reported to
// the collector the way the Data.db writer reports what it writes: the
// STATS component must come out as the one Cassandra wrote, the partition
// sizes and compression ratio aside (these generations are compressed).
//
// The export leaves out what a cell shares with its row: a cell without
// "tstamp" has the row's timestamp, and one without "ttl" in an expiring
// row expires with the row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/statistics/metadata_collector.h"
#include "format/statistics/statistics_image.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

using nlohmann::json;

std::int64_t as_long(const json& j) { return j.is_string() ? std::stoll(j.get<std::string>()) : j.get<std::int64_t>(); }

BigDeletionTime deletion_of(const json& info) {
  return {static_cast<std::int32_t>(as_long(info["local_delete_time"])), as_long(info["marked_deleted"])};
}

// Cassandra's ClusteringPrefix.Kind comparison order: start-inclusive and
// end-exclusive bounds sort before an equal clustering, the others after.
constexpr int kBeforeEqual = 0;
constexpr int kClustering = 2;
constexpr int kAfterEqual = 3;

int compared_to_clustering(int kind) { return kind == kClustering ? 0 : kind < kClustering ? -1 : 1; }

// Clustering values of the dump: ints as 4 bytes, text as its bytes. The
// export pads a bound on a prefix with "*" for the columns it leaves out.
ClusteringValues clustering_of(const json& values, int kind) {
  ClusteringValues out;
  out.bound_kind = kind;
  for (const auto& v : values) {
    if (v.is_string() && v.get<std::string>() == "*") break;
    if (v.is_number_integer()) {
      const auto i = static_cast<std::uint32_t>(v.get<std::int32_t>());
      out.values.push_back({std::uint8_t(i >> 24), std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)});
    } else {
      // Other types only need to be told apart here (see below).
      const std::string s = v.is_string() ? v.get<std::string>() : v.dump();
      out.values.emplace_back(s.begin(), s.end());
    }
  }
  return out;
}

// Int and text columns as the tables of set3 have them.
int compare(const ClusteringValues& a, const ClusteringValues& b) {
  const size_t n = std::min(a.values.size(), b.values.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& x = a.values[i];
    if (i == 0 && (x.size() != 4 || b.values[0].size() != 4)) return x < b.values[0] ? -1 : (x == b.values[0] ? 0 : 1);
    const auto& y = b.values[i];
    if (i == 0) {  // the first clustering column is an int in every table here
      const auto xi = static_cast<std::int32_t>((x[0] << 24) | (x[1] << 16) | (x[2] << 8) | x[3]);
      const auto yi = static_cast<std::int32_t>((y[0] << 24) | (y[1] << 16) | (y[2] << 8) | y[3]);
      if (xi != yi) return xi < yi ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.values.size() == b.values.size()) return a.bound_kind - b.bound_kind;
  return a.values.size() < b.values.size() ? compared_to_clustering(a.bound_kind)
                                            : -compared_to_clustering(b.bound_kind);
}

int bound_kind(const json& bound, bool is_start) {
  const bool inclusive = bound["type"] == "inclusive";
  return (is_start == inclusive) ? kBeforeEqual : kAfterEqual;
}

void report_row(const json& row, MetadataCollector& collector, std::uint64_t& cells) {
  std::int64_t ts = std::numeric_limits<std::int64_t>::min();
  std::int32_t ttl = kNoTtl;
  std::int32_t expires = kNoDeletionTime;
  if (row.contains("liveness_info")) {
    const auto& live = row["liveness_info"];
    ts = as_long(live["tstamp"]);
    if (live.contains("ttl")) {
      ttl = static_cast<std::int32_t>(as_long(live["ttl"]));
      expires = static_cast<std::int32_t>(as_long(live["expires_at"]));
    }
    collector.update_liveness(ts, ttl, expires);
  }
  if (row.contains("deletion_info")) collector.update_deletion(deletion_of(row["deletion_info"]));
  std::int64_t columns = 0;
  std::string last_complex;
  for (const auto& cell : row["cells"]) {
    const std::string name = cell["name"].get<std::string>();
    const bool complex_deletion = !cell.contains("path") && cell.contains("deletion_info") &&
                                  cell["deletion_info"].contains("marked_deleted");
    if (complex_deletion) {
      collector.update_deletion(deletion_of(cell["deletion_info"]));
      continue;
    }
    const std::int64_t cell_ts = cell.contains("tstamp") ? as_long(cell["tstamp"]) : ts;
    if (cell.contains("deletion_info")) {
      collector.update_cell(cell_ts, kNoTtl, static_cast<std::int32_t>(as_long(cell["deletion_info"]["local_delete_time"])));
    } else if (cell.contains("ttl")) {
      collector.update_cell(cell_ts, static_cast<std::int32_t>(as_long(cell["ttl"])),
                            static_cast<std::int32_t>(as_long(cell["expires_at"])));
    } else {
      collector.update_cell(cell_ts, ttl, expires);
    }
    ++cells;
    // A complex column counts once, however many cells it has.
    if (!cell.contains("path")) {
      ++columns;
    } else if (name != last_complex) {
      ++columns;
      last_complex = name;
    }
  }
  collector.update_row(columns);
}

TEST(CollectorCassandraTest, GenerationsGiveCassandrasStats) {
  int compared = 0;
  for (const auto& g : test::cassandra_generations("nb")) {
    SCOPED_TRACE(g);
    const std::filesystem::path data_file(g + "Data.db");
    const auto table_dir = data_file.parent_path();
    const auto dump_path = table_dir.parent_path().parent_path().parent_path() / "dump" /
                           table_dir.parent_path().filename() / table_dir.filename() /
                           (data_file.filename().string().substr(0, data_file.filename().string().size() - 8) + ".jsonl");
    std::ifstream dump(dump_path);
    if (!dump) continue;  // gzipped dumps of the large tables
    MetadataCollector collector(compare);
    std::string line;
    while (std::getline(dump, line)) {
      SCOPED_TRACE(line);
      const auto partition = json::parse(line);
      if (partition["partition"].contains("deletion_info")) {
        collector.update_deletion(deletion_of(partition["partition"]["deletion_info"]));
      }
      std::uint64_t cells = 0;
      for (const auto& unfiltered : partition["rows"]) {
        const std::string type = unfiltered["type"];
        if (type == "row" || type == "static_block") {
          if (type == "row") {
            collector.update_clustering_values(clustering_of(unfiltered.value("clustering", json::array()), kClustering));
          }
          report_row(unfiltered, collector, cells);
        } else if (type == "range_tombstone_bound") {
          const bool is_start = unfiltered.contains("start");
          const auto& bound = unfiltered[is_start ? "start" : "end"];
          collector.update_clustering_values(
              clustering_of(bound.value("clustering", json::array()), bound_kind(bound, is_start)));
          collector.update_deletion(deletion_of(bound["deletion_info"]));
        } else {
          ASSERT_EQ(type, "range_tombstone_boundary");
          const auto& end = unfiltered["end"];
          collector.update_clustering_values(
              clustering_of(end.value("clustering", json::array()), bound_kind(end, false)));
          collector.update_deletion(deletion_of(end["deletion_info"]));
          collector.update_deletion(deletion_of(unfiltered["start"]["deletion_info"]));
        }
      }
      collector.add_partition(0, cells);
    }
    auto image = decode_statistics(test::read_file(g + "Statistics.db"));
    ASSERT_TRUE(image) << image.error().to_string();
    StatsComponent ours = collector.stats({});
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
    // The order above is right for set3's clustering columns (an int, then
    // text); the other sets' min/max clustering values need each type's
    // comparator and serialization, which the row writer brings.
    if (g.find("set3_deletions") != std::string::npos) {
      EXPECT_EQ(ours.min_clustering_values, image->stats.min_clustering_values);
      EXPECT_EQ(ours.max_clustering_values, image->stats.max_clustering_values);
    } else {
      ours.min_clustering_values = image->stats.min_clustering_values;
      ours.max_clustering_values = image->stats.max_clustering_values;
    }
    EXPECT_EQ(ours, image->stats);
    ++compared;
  }
  EXPECT_GE(compared, 30);
}

}  // namespace
}  // namespace hx
