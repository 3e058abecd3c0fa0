// Every generation Cassandra wrote under tests/data, walked partition by
// partition and compared field by field with Cassandra's own export of that
// generation (its JsonTransformer, as `sstabledump -l -t` prints it).
//
// Our decode is rendered in the export's shape; numbers keep their text, so
// a 60-digit varint or a double must match digit for digit. Positions and
// the "table kind" are the export's own bookkeeping and are not compared.
#include <gtest/gtest.h>

#include "sstable/cassandra_dump.h"
#include "sstable/partition_walk.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/cassandra_rows_json.h"
#include "types/udt_registry.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::all_generations;
using test::dump_of;
using test::DumpRenderer;
using test::first_difference;
using test::Json;
using test::kDumpNow;
using test::LiveRowRenderer;
using test::parse_exact;
using test::read_lines;
using test::strip_bookkeeping;

TEST(PartitionWalkDumpTest, EveryGenerationMatchesCassandrasExport) {
  const auto files = all_generations();
  ASSERT_GT(files.size(), 100u);
  for (const std::string& file : files) {
    const std::string table = test::fixture_name(file);
    SCOPED_TRACE(table);
    const auto dump = dump_of(file);
    if (!dump) {
      ADD_FAILURE() << "no export beside " << table;
      continue;
    }
    const std::vector<std::string> lines = read_lines(*dump);
    auto opened = SSTableReader::open(file, Config::default_config(), nullptr);
    ASSERT_TRUE(opened) << opened.error().to_string();
    const SSTableReader& reader = **opened;
    auto decoder = GenerationDecoder::create(reader);
    ASSERT_TRUE(decoder) << decoder.error().to_string();
    const DumpRenderer render(**decoder);
    WalkOptions options;
    options.keep_raw_values = true;
    size_t index = 0;
    std::string failure;
    auto walked = walk_partitions(reader, **decoder, options, [&](Partition& p) -> Status {
      if (index >= lines.size()) {
        failure = "partition " + std::to_string(index) + " is not in the export";
        return fail(Error::internal(failure));
      }
      Json expected = parse_exact(lines[index]);
      const std::string label = "partition " + std::to_string(index) + " " +
                                (expected.contains("partition") ? expected["partition"].value("key", Json()).dump() : "");
      strip_bookkeeping(expected);
      const Json actual = render.partition(p);
      if (auto d = first_difference(expected, actual, label); !d.empty()) {
        failure = d;
        return fail(Error::internal(failure));
      }
      ++index;
      return {};
    });
    if (!walked) {
      ADD_FAILURE() << table << ": " << walked.error().to_string();
      continue;
    }
    EXPECT_EQ(index, lines.size()) << table << ": the export has more partitions";
    EXPECT_EQ(walked->partitions, lines.size());
  }
}

// The tables of one generation only: there, SELECT's merged answer is what
// the read shadow leaves of that generation.
TEST(PartitionWalkDumpTest, ReadShadowOfSingleGenerationTablesMatchesCassandrasSelect) {
  size_t tables = 0;
  for (const test::GeneratedSet& set : test::generated_sets()) {
    ASSERT_TRUE(set.schema) << set.dir << ": " << set.error;
    const LoadedSchemas& loaded = *set.schema;
    const UdtRegistry& udts = *set.udts;
    for (const std::string& file : test::data_files_under(fs::relative(set.dir, test::test_data_dir()))) {
      const fs::path table_dir = fs::path(file).parent_path();
      size_t generations = 0;
      for (const auto& e : fs::directory_iterator(table_dir)) {
        generations += e.path().filename().string().ends_with("-Data.db") ? 1 : 0;
      }
      if (generations != 1) continue;
      const std::string table = test::fixture_name(file);
      SCOPED_TRACE(table);
      const fs::path dump = *dump_of(file);
      std::string live = (dump.parent_path() / "live-rows.jsonl").string();
      if (!fs::exists(live)) live += ".gz";
      const std::vector<std::string> lines = read_lines(live);
      auto opened = SSTableReader::open(file, Config::default_config(), nullptr);
      ASSERT_TRUE(opened) << opened.error().to_string();
      const std::string name = table_dir.parent_path().filename().string() + "." +
                               table_dir.filename().string().substr(0, table_dir.filename().string().rfind('-'));
      const auto schema = loaded.tables.find(name);
      // Tables the schema-file loader cannot read yet (vector columns) are
      // compared with the export only, in the test above.
      if (schema == loaded.tables.end()) {
        EXPECT_FALSE(loaded.warnings.empty()) << name << " is missing from schema.cql";
        continue;
      }
      auto decoder = GenerationDecoder::create(**opened, &schema->second, &udts);
      ASSERT_TRUE(decoder) << decoder.error().to_string();
      const LiveRowRenderer render(**decoder);
      WalkOptions options;
      options.decode.shadow_now = kDumpNow;
      size_t index = 0;
      auto walked = walk_partitions(**opened, **decoder, options, [&](Partition& p) -> Status {
        return test::expect_live_rows(render.rows(p), lines, index);
      });
      ++tables;
      if (!walked) {
        ADD_FAILURE() << table << ": " << walked.error().to_string();
        continue;
      }
      EXPECT_EQ(index, lines.size()) << table << ": SELECT returns more rows";
    }
  }
  EXPECT_GT(tables, 60u);
}

}  // namespace
}  // namespace hx
