// Partitions assembled in reused storage are the partitions a plain walk
// gathers, field by field (values by their debug text, so that NaN equals
// NaN), over every generation Cassandra wrote: nothing
// of a reused row, cell, static row or marker leaks into the next
// partition.
#include "merge/partition_assembler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "types/value_text.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// Compares two rows field by field. The size checks are ASSERTs because the loops after them index
// both sides by the first one's size; a failed ASSERT leaves only this helper, so the caller
// carries on with its next comparison.
void expect_same_row(const Row& a, const Row& b) {
  EXPECT_EQ(a.is_static, b.is_static);
  ASSERT_EQ(a.clustering.size(), b.clustering.size());
  for (size_t i = 0; i < a.clustering.size(); ++i) EXPECT_EQ(debug_value(a.clustering[i]), debug_value(b.clustering[i]));
  EXPECT_EQ(a.liveness.timestamp, b.liveness.timestamp);
  EXPECT_EQ(a.liveness.ttl, b.liveness.ttl);
  EXPECT_EQ(a.liveness.local_expiration_time, b.liveness.local_expiration_time);
  EXPECT_EQ(a.deletion, b.deletion);
  EXPECT_EQ(a.shadowable_deletion, b.shadowable_deletion);
  EXPECT_EQ(a.offset, b.offset);
  ASSERT_EQ(a.columns.size(), b.columns.size());
  for (size_t i = 0; i < a.columns.size(); ++i) {
    EXPECT_EQ(a.columns[i].column, b.columns[i].column);
    // `first` and `count` name a column's run in the row's `cells`, so the two rows must agree on
    // how cells are laid out as well as on what they hold.
    EXPECT_EQ(a.columns[i].first, b.columns[i].first);
    EXPECT_EQ(a.columns[i].count, b.columns[i].count);
    EXPECT_EQ(a.columns[i].complex_deletion, b.columns[i].complex_deletion);
  }
  ASSERT_EQ(a.cells.size(), b.cells.size());
  for (size_t i = 0; i < a.cells.size(); ++i) {
    const Cell& x = a.cells[i];
    const Cell& y = b.cells[i];
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.timestamp, y.timestamp);
    EXPECT_EQ(x.local_deletion_time, y.local_deletion_time);
    EXPECT_EQ(x.ttl, y.ttl);
    EXPECT_EQ(debug_value(x.path), debug_value(y.path));
    EXPECT_EQ(debug_value(x.value), debug_value(y.value));
    // The stored bytes are compared next to the decoded values, which the debug text alone would
    // not pin down.
    EXPECT_EQ(x.raw_value, y.raw_value);
    EXPECT_EQ(x.raw_path, y.raw_path);
  }
}

void expect_same_partition(const Partition& a, const Partition& b) {
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.deletion, b.deletion);
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.end_offset, b.end_offset);
  // Presence must agree first: the next line tests only `a` before dereferencing both.
  ASSERT_EQ(a.static_row.has_value(), b.static_row.has_value());
  if (a.static_row) expect_same_row(*a.static_row, *b.static_row);
  ASSERT_EQ(a.unfiltereds.size(), b.unfiltereds.size());
  for (size_t i = 0; i < a.unfiltereds.size(); ++i) {
    // The same index means the same alternative, so the `std::get` calls on `b` below cannot
    // throw.
    ASSERT_EQ(a.unfiltereds[i].index(), b.unfiltereds[i].index());
    if (const Row* r = std::get_if<Row>(&a.unfiltereds[i])) {
      expect_same_row(*r, std::get<Row>(b.unfiltereds[i]));
    } else {
      const auto& m = std::get<RangeTombstoneMarker>(a.unfiltereds[i]);
      const auto& n = std::get<RangeTombstoneMarker>(b.unfiltereds[i]);
      EXPECT_EQ(m.kind, n.kind);
      EXPECT_EQ(m.deletion, n.deletion);
      EXPECT_EQ(m.open_deletion, n.open_deletion);
      EXPECT_EQ(m.offset, n.offset);
      ASSERT_EQ(m.clustering.size(), n.clustering.size());
      for (size_t k = 0; k < m.clustering.size(); ++k) EXPECT_EQ(debug_value(m.clustering[k]), debug_value(n.clustering[k]));
    }
  }
}

// Walks each data file twice with the same reader, decoder and options: once moving the partitions
// into a list, once through the assembler, whose partitions are checked against that list by
// position.
TEST(PartitionAssemblerTest, ReusedStorageGivesThePartitionsAPlainWalkGathers) {
  size_t generations = 0;
  for (const test::GeneratedSet& set : test::generated_sets()) {
    ASSERT_TRUE(set.schema) << set.dir << ": " << set.error;
    for (const auto& ks : fs::directory_iterator(set.dir / "data")) {
      for (const auto& table : fs::directory_iterator(ks.path())) {
        const std::string dir_name = table.path().filename().string();
        // The table name is the directory name up to its last dash, so `users-1a2b` in keyspace
        // `ks` looks up `ks.users`; a name without a dash is used whole.
        const std::string qualified = ks.path().filename().string() + "." + dir_name.substr(0, dir_name.rfind('-'));
        const auto schema = set.schema->tables.find(qualified);
        if (schema == set.schema->tables.end()) continue;
        for (const auto& file : fs::directory_iterator(table.path())) {
          if (!file.path().filename().string().ends_with("-Data.db")) continue;
          SCOPED_TRACE(file.path().string());
          auto reader = SSTableReader::open(file.path().string(), Config::default_config(), nullptr);
          ASSERT_TRUE(reader) << reader.error().to_string();
          auto decoder = GenerationDecoder::create(**reader, &schema->second, set.udts.get());
          ASSERT_TRUE(decoder) << decoder.error().to_string();
          WalkOptions options;
          // Without the raw bytes kept, the comparison of `raw_value` and `raw_path` would have
          // little to compare.
          options.keep_raw_values = true;
          std::vector<Partition> expected;
          ASSERT_TRUE(walk_partitions(**reader, **decoder, options, [&](Partition& p) -> Status {
            // Moved out, so the list owns its partitions and nothing the pool reuses later can
            // change them.
            expected.push_back(std::move(p));
            return {};
          }));
          // Every partition goes back to the pool once checked: the next
          // ones are assembled in the storage of the earlier ones.
          auto pool = std::make_shared<PartitionPool>(4);
          size_t at = 0;
          PartitionAssembler assembler(pool, [&](Partition&& p) -> Status {
            EXPECT_LT(at, expected.size());
            // EXPECT_LT does not stop the callback, so the index is tested again before use. A
            // surplus partition is still counted and given back.
            if (at < expected.size()) expect_same_partition(p, expected[at]);
            ++at;
            pool->give(std::move(p));
            return {};
          });
          ASSERT_TRUE(walk_partitions(**reader, **decoder, options, assembler));
          // Catches an assembler that hands on too few partitions, which the check inside the
          // callback cannot see.
          EXPECT_EQ(at, expected.size());
          ++generations;
        }
      }
    }
  }
  // Tables without a schema are skipped, so without this check a run that compared nothing would
  // pass.
  EXPECT_GT(generations, 0u);
}

}  // namespace
}  // namespace hx
