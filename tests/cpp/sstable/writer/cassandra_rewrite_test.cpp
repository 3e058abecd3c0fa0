// Every table Cassandra 4.1 wrote as "nb" (tests/data/cassandra-generated/nb),
// read by our reader, said again as mutations and written by our writer
// under the encoding minima Cassandra's serialization header used: our
// uncompressed generation must hold Cassandra's Data.db, Index.db, Summary.db
// and Filter.db byte for byte (for a compressed original, the same
// partitions read back), its Statistics.db the figures a node reads a
// generation by (covered clusterings, timestamps, local deletion times and
// TTLs) as Cassandra's does, and our reader must read it back to the same
// data.
//
// tools/cassandra-fixtures/compare-writer.sh has Cassandra's own reader dump
// these generations (HALVEX_WRITTEN_TABLES names the data directory they are
// then written to) and records, in tests/data/writer/cassandra-dump-check.tsv,
// the CRC-32 of each Data.db whose dump equals Cassandra's dump of its own
// generation. Each Data.db written here must still be one of those.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/crc32.h"
#include "config/config.h"
#include "format/statistics/statistics_image.h"
#include "sstable/data_range.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "sstable/writer/component_files.h"
#include "sstable/writer/sstable_writer.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/file_bytes.h"
#include "test_support/partition_mutations.h"
#include "test_support/partition_text.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using C = SSTableComponent;

// The pinned clock the fixtures were written at.
constexpr std::uint32_t kFixtureNow = 1'717'200'000;

bool has_counter(const TableSchema& schema) {
  for (const ColumnSchema& c : schema.columns) {
    if (c.data_type.find("counter") != std::string::npos) return true;
  }
  return false;
}

Result<std::vector<Partition>> read_all(const SSTableReader& reader, const GenerationDecoder& decoder) {
  std::vector<Partition> out;
  HX_TRY(walk_partitions(reader, decoder, WalkOptions{}, [&](Partition& p) -> Status {
    out.push_back(std::move(p));
    return {};
  }));
  return out;
}

// What a node leaves a generation out of a read by, or orders a merge by:
// the Statistics.db figures Cassandra's collector gathers while it writes.
std::string node_figures(const StatsComponent& s) {
  auto values = [](const std::vector<std::vector<std::uint8_t>>& values) {
    std::vector<std::string> hex;
    for (const auto& v : values) hex.push_back(fmt::format("{:02x}", fmt::join(v, "")));
    return fmt::format("{}", fmt::join(hex, ":"));
  };
  return fmt::format("timestamps {}..{}, local deletion times {}..{}, TTLs {}..{}, clusterings [{}, {}]",
                     s.min_timestamp, s.max_timestamp, s.min_local_deletion_time, s.max_local_deletion_time, s.min_ttl,
                     s.max_ttl, values(s.min_clustering_values), values(s.max_clustering_values));
}

// Generation (set/keyspace/table dir/nb-N) to the CRC-32 of the Data.db
// whose dump Cassandra found equal to its own.
std::map<std::string, std::uint32_t> dump_checked() {
  std::ifstream in(std::string(HALVEX_TEST_DATA_DIR) + "/writer/cassandra-dump-check.tsv");
  std::map<std::string, std::uint32_t> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.substr(b + 1) != "equal") continue;
    out[line.substr(0, a)] = static_cast<std::uint32_t>(std::stoul(line.substr(a + 1, b - a - 1), nullptr, 16));
  }
  return out;
}

TEST(CassandraRewrite, OurWriterWritesWhatCassandraWrote) {
  const char* keep = std::getenv("HALVEX_WRITTEN_TABLES");
  const auto checked = dump_checked();
  test::TempDir temp;
  const fs::path root = keep != nullptr ? fs::path(keep) : temp.path();
  size_t generations = 0;
  size_t identical = 0;
  for (const test::GeneratedSet& set : test::generated_sets()) {
    if (set.format != "nb") continue;
    ASSERT_TRUE(set.schema) << set.dir << ": " << set.error;
    for (const auto& ks_entry : fs::directory_iterator(set.dir / "data")) {
      for (const auto& table_entry : fs::directory_iterator(ks_entry.path())) {
        const std::string dir_name = table_entry.path().filename().string();
        const std::string name = ks_entry.path().filename().string() + "." + dir_name.substr(0, dir_name.rfind('-'));
        const auto schema = set.schema->tables.find(name);
        ASSERT_NE(schema, set.schema->tables.end()) << name;
        if (has_counter(schema->second)) continue;  // counter contexts are not written
        std::vector<fs::path> datas;
        for (const auto& f : fs::directory_iterator(table_entry.path())) {
          if (f.path().string().ends_with("-Data.db")) datas.push_back(f.path());
        }
        std::sort(datas.begin(), datas.end());
        for (const fs::path& data : datas) {
          SCOPED_TRACE(data.string());
          ++generations;
          auto reader = SSTableReader::open(data.string(), Config::default_config(), nullptr);
          ASSERT_TRUE(reader) << reader.error().to_string();
          auto decoder = GenerationDecoder::create(**reader, &schema->second, set.udts.get());
          ASSERT_TRUE(decoder) << decoder.error().to_string();
          auto partitions = read_all(**reader, **decoder);
          ASSERT_TRUE(partitions) << partitions.error().to_string();

          // The schema files' WITH clause also carries the table id, after
          // which the loader drops CLUSTERING ORDER BY: the orders are taken
          // from the generation's own header.
          TableSchema table = schema->second;
          for (size_t i = 0; i < table.clustering_keys.size() && i < (*decoder)->layout().clustering.size(); ++i) {
            table.clustering_keys[i].order =
                (*decoder)->layout().clustering[i].descending ? ClusteringOrder::Desc : ClusteringOrder::Asc;
          }
          const DeltaBase& d = (*decoder)->context().deltas;
          const EncodingMinima minima{d.min_timestamp, static_cast<std::int32_t>(d.min_local_deletion_time),
                                      static_cast<std::int32_t>(d.min_ttl)};
          SSTableWriterOptions options;
          options.udts = set.udts.get();
          options.now_seconds = kFixtureNow;
          options.expected_partitions = partitions->size();
          if (name.starts_with("set5_sizes.")) options.column_index_size = 1024;
          const fs::path out_dir = root / set.dir.filename() / ks_entry.path().filename() / dir_name;
          const std::uint64_t generation = (*reader)->generation();
          auto writer = SSTableWriter::create(out_dir, generation, table, minima, options);
          ASSERT_TRUE(writer) << writer.error().to_string();
          const ValueDecodeContext values{set.udts.get(), schema->second.keyspace};
          for (const Partition& p : *partitions) {
            const auto mutations = test::mutations_of(p, table, (*writer)->layout(), values);
            auto appended = (*writer)->append(p.key, mutations);
            ASSERT_TRUE(appended) << appended.error().to_string();
          }
          auto finished = (*writer)->finish();
          ASSERT_TRUE(finished) << finished.error().to_string();

          const std::string ours = finished->data_path.substr(0, finished->data_path.size() - 7);
          const std::string theirs = data.string().substr(0, data.string().size() - 7);
          // Data.db against Cassandra's uncompressed bytes, whether it
          // compressed them or not; Index.db positions are uncompressed ones.
          Bytes their_data;
          ASSERT_TRUE(read_data_range(**reader, 0, uncompressed_data_length(**reader), their_data, false));
          bool same = test::read_file(ours + "Data.db") == their_data;
          EXPECT_TRUE(same) << "Data.db";
          for (const char* c : {"Index.db", "Summary.db", "Filter.db"}) {
            const bool eq = test::read_file(ours + c) == test::read_file(theirs + c);
            EXPECT_TRUE(eq) << c;
            same = same && eq;
          }
          identical += same ? 1 : 0;
          // The figures a node reads a generation by: its covered
          // clusterings, timestamps, local deletion times and TTLs.
          auto our_stats = decode_statistics(test::read_file(ours + "Statistics.db"));
          auto their_stats = decode_statistics(test::read_file(theirs + "Statistics.db"));
          ASSERT_TRUE(our_stats && their_stats);
          EXPECT_EQ(node_figures(our_stats->stats), node_figures(their_stats->stats)) << "Statistics.db";
          const std::string generation_name = set.dir.filename().string() + "/" +
                                              ks_entry.path().filename().string() + "/" + dir_name + "/nb-" +
                                              std::to_string(generation);
          const auto dumped = checked.find(generation_name);
          if (dumped == checked.end()) {
            ADD_FAILURE() << generation_name << " has no dump by Cassandra: run compare-writer.sh";
          } else {
            EXPECT_EQ(crc32_ieee(test::read_file(ours + "Data.db")), dumped->second)
                << generation_name << ": Data.db is not what Cassandra dumped; run compare-writer.sh";
          }

          auto back_reader = SSTableReader::open(finished->data_path, Config::default_config(), nullptr);
          ASSERT_TRUE(back_reader) << back_reader.error().to_string();
          auto back_decoder = GenerationDecoder::create(**back_reader, &table, set.udts.get());
          ASSERT_TRUE(back_decoder) << back_decoder.error().to_string();
          auto back = read_all(**back_reader, **back_decoder);
          ASSERT_TRUE(back) << back.error().to_string();
          ASSERT_EQ(back->size(), partitions->size());
          for (size_t i = 0; i < back->size(); ++i) {
            EXPECT_EQ(test::text_difference(test::partition_text((*back)[i], (*back_decoder)->layout()),
                                            test::partition_text((*partitions)[i], (*decoder)->layout())),
                      "");
          }
        }
      }
    }
  }
  EXPECT_GT(generations, 20u);
  EXPECT_GT(identical, 10u);
}

}  // namespace
}  // namespace hx
