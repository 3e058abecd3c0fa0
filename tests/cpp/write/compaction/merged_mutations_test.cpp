// Merged partitions said as mutations and built back by the writer's
// partition builder: the same partition, every time and deletion included,
// for every table Cassandra wrote (merged in compaction mode at the write
// time, so that TTL cells are still live and expire when their write said).
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "merge/generation_producer.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "sstable/writer/partition_builder.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/partition_text.h"
#include "write/compaction/merged_mutations.h"

namespace hx::merged_mutations_test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kWriteTime = 1717200000;

TEST(MergedMutationsTest, EveryMergedCassandraPartitionIsBuiltBackFromItsMutations) {
  size_t partitions = 0;
  for (const test::GeneratedSet& set : test::generated_sets()) {
#ifdef HALVEX_SANITIZED
    // Sanitized builds cover the nb sets alone, yet still have to pass the minimum count at the
    // end of the test.
    if (set.format != "nb") continue;
#endif
    if (!set.schema) continue;
    for (const auto& ks : fs::directory_iterator(set.dir / "data")) {
      for (const auto& entry : fs::directory_iterator(ks.path())) {
        const std::string dir_name = entry.path().filename().string();
        // Cuts the directory name at its last dash and puts the keyspace in front: users-1a2b
        // under ks becomes ks.users, the form in which the schema's tables are keyed. A name with
        // no dash is kept whole.
        const std::string qualified = ks.path().filename().string() + "." + dir_name.substr(0, dir_name.rfind('-'));
        const auto schema = set.schema->tables.find(qualified);
        if (schema == set.schema->tables.end()) continue;
        if (qualified == "set1_types.counters") continue;  // counters are refused, below
        SCOPED_TRACE(set.format + " " + qualified);
        std::vector<GenerationInput> inputs;
        // Directory iteration has no specified order, so the inputs may come in any sequence. The
        // check tolerates this because it compares a merged partition with its own rebuilt copy,
        // not with a stored text.
        for (const auto& f : fs::directory_iterator(entry.path())) {
          if (!f.path().filename().string().ends_with("-Data.db")) continue;
          auto reader = SSTableReader::open(f.path().string(), Config::default_config(), nullptr);
          ASSERT_TRUE(reader) << reader.error().to_string();
          auto decoder = GenerationDecoder::create(**reader, &schema->second, set.udts.get());
          ASSERT_TRUE(decoder) << decoder.error().to_string();
          inputs.push_back(GenerationInput{*reader, *decoder});
        }
        auto layout = ColumnLayout::build(nullptr, &schema->second, set.udts.get(), schema->second.keyspace);
        ASSERT_TRUE(layout);
        const ValueDecodeContext values{set.udts.get(), schema->second.keyspace};
        // The builder gets the same second as options.now below, so both sides work from one
        // clock. The value fits in 32 bits, so the cast loses nothing.
        const PartitionBuilder builder(schema->second, *layout, values, static_cast<std::uint32_t>(kWriteTime));
        MergeOptions options;
        options.now = kWriteTime;
        // Deletions have to survive the merge, or the round trip would have none to compare.
        options.keep_tombstones = true;
        auto merged = merge_generations(inputs, *layout, options, [&](Partition& p) -> Status {
          HX_ASSIGN_OR_RETURN(const std::vector<Mutation> mutations,
                              merged_partition_to_mutations(p, schema->second, *layout, values));
          HX_ASSIGN_OR_RETURN(const Partition built, builder.build(p.key, mutations));
          const std::string want = test::partition_text(p, *layout);
          const std::string got = test::partition_text(built, *layout);
          // A mismatch leaves the callback as an error carrying the text difference, which the
          // check on merged prints. The count below therefore covers only partitions that came
          // back equal.
          if (got != want) return fail(Error::internal(test::text_difference(got, want)));
          ++partitions;
          return {};
        });
        EXPECT_TRUE(merged) << merged.error().to_string();
      }
    }
  }
  // Sets and directories without a schema are skipped silently above, so this guards against a run
  // that passes after comparing little or nothing.
  EXPECT_GT(partitions, 1000u);
}

TEST(MergedMutationsTest, KeysDeletionsAndRefusals) {
  TableSchema schema;
  schema.keyspace = "ks";
  schema.table = "t";
  schema.partition_keys = {{"pk", "int", 0}};
  schema.columns = {{"pk", "int", false, false}, {"n", "counter", true, false}};
  auto layout = ColumnLayout::build(nullptr, &schema, nullptr, schema.keyspace);
  ASSERT_TRUE(layout);
  Partition p;
  // The int key 7 as four bytes, most significant first.
  p.key = {0, 0, 0, 7};
  p.deletion = DeletionTime{1234, 99};
  auto mutations = merged_partition_to_mutations(p, schema, *layout, {});
  ASSERT_TRUE(mutations) << mutations.error().to_string();
  ASSERT_EQ(mutations->size(), 1u);
  const Mutation& m = mutations->front();
  // With no rows or cells in the partition, the mutation's timestamp can only come from the
  // deletion, which is also carried over whole with its second value, 99.
  EXPECT_EQ(m.write_timestamp, 1234);
  EXPECT_EQ(m.partition_deletion, (MutationDeletion{1234, 99}));
  ASSERT_EQ(m.partition_key.values.size(), 1u);
  EXPECT_EQ(m.partition_key.values[0].first, "pk");
  EXPECT_TRUE(m.operations.empty());

  // A copy with one thing changed, so the refusal can be put down to the empty key alone.
  Partition empty_key = p;
  empty_key.key.clear();
  auto refused = merged_partition_to_mutations(empty_key, schema, *layout, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Empty partition key bytes");

  TableSchema keyless = schema;
  // The key bytes of p stay valid here; only the schema lacks a column to assign them to.
  keyless.partition_keys.clear();
  refused = merged_partition_to_mutations(p, keyless, *layout, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Schema has no partition keys");

  Row counter_row;
  Cell c;
  c.timestamp = 5;
  c.value = Value::counter(3);
  counter_row.cells.push_back(c);
  counter_row.columns.push_back(ColumnCells{0, 0, 1, std::nullopt});
  // This partition has a usable key and no deletion set, leaving the counter cell as the reason
  // for refusal. Only the error's kind is checked, not its wording.
  Partition counted;
  counted.key = p.key;
  counted.static_row.reset();
  counted.unfiltereds.push_back(counter_row);
  refused = merged_partition_to_mutations(counted, schema, *layout, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace hx::merged_mutations_test
