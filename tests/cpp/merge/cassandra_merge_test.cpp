// Every table Cassandra wrote under tests/data/cassandra-generated, all its
// generations merged at the reference time, compared row by row and value by
// value with Cassandra's own SELECT JSON * over the same generations
// (live-rows.jsonl). Multi-generation tables (deletions over three
// generations, counters written on several nodes) are the point; tables of
// one generation check that the merge of one input changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "merge/generation_producer.h"
#include "sstable/fixture_paths.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/cassandra_rows_json.h"
#include "types/udt_registry.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::LiveRowRenderer;
using test::read_lines;

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
constexpr std::int64_t kReferenceNow = 1735689600;

struct TableCase {
  fs::path table_dir;
  fs::path live_rows;
  std::string keyspace;
  std::string qualified;
};

TEST(CassandraMergeTest, EveryTableMergedAtTheReferenceTimeIsCassandrasSelect) {
  size_t tables = 0;
  size_t multi_generation = 0;
  for (const test::GeneratedSet& set : test::generated_sets()) {
    ASSERT_TRUE(set.schema) << set.dir << ": " << set.error;
    const std::string& format = set.format;
    const LoadedSchemas& loaded = *set.schema;
    const UdtRegistry& udts = *set.udts;
    for (const auto& ks : fs::directory_iterator(set.dir / "data")) {
      for (const auto& table_entry : fs::directory_iterator(ks.path())) {
        const fs::path table_dir = table_entry.path();
        const std::string keyspace = ks.path().filename().string();
        const std::string dir_name = table_dir.filename().string();
        const std::string qualified = keyspace + "." + dir_name.substr(0, dir_name.rfind('-'));
        SCOPED_TRACE(table_dir.string());
        const auto schema = loaded.tables.find(qualified);
        // Tables the schema-file loader cannot read yet (vector columns).
        if (schema == loaded.tables.end()) {
          EXPECT_FALSE(loaded.warnings.empty()) << qualified << " is missing from schema.cql";
          continue;
        }
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(table_dir)) {
          if (e.path().filename().string().ends_with("-Data.db")) files.push_back(e.path().string());
        }
        // Directory order is no order: list the generations newest first,
        // the reverse of how they were written.
        std::sort(files.rbegin(), files.rend());
        std::vector<GenerationInput> inputs;
        for (const std::string& file : files) {
          auto opened = SSTableReader::open(file, Config::default_config(), nullptr);
          ASSERT_TRUE(opened) << opened.error().to_string();
          auto decoder = GenerationDecoder::create(**opened, &schema->second, &udts);
          ASSERT_TRUE(decoder) << decoder.error().to_string();
          inputs.push_back(GenerationInput{*opened, *decoder});
        }
        auto layout = ColumnLayout::build(nullptr, &schema->second, &udts, keyspace);
        ASSERT_TRUE(layout) << layout.error().to_string();
        const fs::path dump_dir = set.dir / "dump" / keyspace / dir_name;
        std::string live = (dump_dir / "live-rows.jsonl").string();
        if (!fs::exists(live)) live += ".gz";
        const std::vector<std::string> lines = read_lines(live);
        const LiveRowRenderer render(*layout, inputs.front().decoder->context());
        size_t index = 0;
        MergeOptions options;
        options.now = kReferenceNow;
        auto merged = merge_generations(inputs, *layout, options, [&](Partition& p) -> Status {
          return test::expect_live_rows(render.rows(p), lines, index, "merged");
        });
        ++tables;
        multi_generation += files.size() > 1 ? 1 : 0;
        if (!merged) {
          ADD_FAILURE() << qualified << " (" << format << "): " << merged.error().to_string();
          continue;
        }
        EXPECT_EQ(index, lines.size()) << qualified << " (" << format << "): SELECT returns more rows";
      }
    }
  }
  EXPECT_GT(tables, 60u);
  EXPECT_EQ(multi_generation, 12u);
}

}  // namespace
}  // namespace hx
