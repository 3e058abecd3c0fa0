// The writer end to end: mutations in, a finished generation out, read back
// by our own readers. A seeded random round trip over a table with statics,
// collections and every deletion kind (with empty partitions and wide ones
// cut into index blocks), and the cases whose outcome Cassandra fixes:
// reconciliation, shadowing, range normalisation, expiry, refusals and the
// empty generation.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "format/index/index_reader.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "sstable/writer/component_files.h"
#include "sstable/writer/sstable_writer.h"
#include "test_support/file_bytes.h"
#include "test_support/partition_mutations.h"
#include "test_support/partition_text.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using C = SSTableComponent;

// kNow is in seconds and kTs is the same instant in microseconds, the units of local deletion
// times and of write timestamps. Both are fixed so that expected texts can spell the numbers out.
constexpr std::uint32_t kNow = 1'750'000'000;
constexpr std::int64_t kTs = 1'750'000'000'000'000;

// The schema covers the shapes the writer treats differently: an ascending and a descending
// clustering column, a simple and a collection static, frozen values that are one cell, and
// unfrozen l, m and st that hold one cell per element. Key columns are listed among the columns
// too, with the third field false.
TableSchema table() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = {{"pk", "text", 0}};
  s.clustering_keys = {{"c1", "int", 0, ClusteringOrder::Asc}, {"c2", "text", 1, ClusteringOrder::Desc}};
  s.columns = {{"pk", "text", false, false},       {"c1", "int", false, false},
               {"c2", "text", false, false},       {"s", "int", true, true},
               {"ss", "set<text>", true, true},    {"a", "int", true, false},
               {"b", "text", true, false},         {"d", "double", true, false},
               {"f", "frozen<map<int, text>>", true, false},
               {"u", "frozen<tuple<int, text>>", true, false},
               {"l", "list<int>", true, false},    {"m", "map<text, bigint>", true, false},
               {"st", "set<int>", true, false}};
  return s;
}

Bytes key_of(const std::string& k) { return Bytes(k.begin(), k.end()); }

// Without a clustering key the mutation can carry only what belongs to the partition: statics, a
// partition deletion or range tombstones. TTL and local times stay unset for the caller to fill
// in.
Mutation mutation(std::optional<std::pair<int, std::string>> ck, std::int64_t ts) {
  Mutation m;
  m.keyspace = "ks";
  m.table = "t";
  if (ck) m.clustering_key = ClusteringKey{{{"c1", Value::integer(ck->first)}, {"c2", Value::text(ck->second)}}};
  m.write_timestamp = ts;
  return m;
}

CellOperation write(std::string column, Value v) { return {CellOperation::Write{std::move(column), std::move(v)}}; }

// Random mutations over a few clusterings so that they collide.
std::vector<Mutation> random_partition(std::mt19937& rng, int rows) {
  // Gives 0 to n-1. n must be above zero, as the remainder by zero is undefined; that is why the
  // row count is raised to at least 1 before it is passed in below.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> c2s = {"", "a", "b", "zz"};
  std::vector<Mutation> out;
  // Up to three more mutations than rows. With rows at 0 the result may be empty, which is how
  // partitions with nothing in them enter the round trip.
  const int count = rows + pick(4);
  for (int i = 0; i < count; ++i) {
    // Only 50 distinct timestamps, so that equal ones turn up and ties must be settled as well as
    // plain newer-over-older cases.
    const std::int64_t ts = kTs + pick(50);
    const auto ck = std::make_pair(pick(std::max(rows, 1)), c2s[static_cast<size_t>(pick(4))]);
    // Kinds 0 to 3 have one chance in twenty each: partition deletion, range tombstone, static
    // write and row deletion. The other sixteen write cells to a row.
    const int kind = pick(20);
    if (kind == 0) {
      Mutation m = mutation(std::nullopt, ts);
      // Set 25 microseconds back, so the deletion falls between kTs-25 and kTs+24 and usually
      // shadows some rows of the partition while leaving newer ones.
      m.partition_deletion = MutationDeletion{ts - 25, static_cast<std::int32_t>(kNow)};
      out.push_back(m);
    } else if (kind == 1) {
      Mutation m = mutation(std::nullopt, ts);
      RangeTombstoneBound start = pick(3) == 0 ? RangeTombstoneBound::bottom()
                                               : (pick(2) ? RangeTombstoneBound::inclusive({{"c1", Value::integer(ck.first)}})
                                                          : RangeTombstoneBound::exclusive({{"c1", Value::integer(ck.first)}}));
      // hi may equal the start value, so ranges that cover nothing also reach the builder:
      // exclusive 3 to exclusive 3, for example, holds no clustering. The bounds that name c1
      // alone apply to every c2 under it.
      const int hi = ck.first + pick(5);
      RangeTombstoneBound end = pick(4) == 0 ? RangeTombstoneBound::top()
                                             : (pick(2) ? RangeTombstoneBound::inclusive({{"c1", Value::integer(hi)},
                                                                                          {"c2", Value::text("b")}})
                                                        : RangeTombstoneBound::exclusive({{"c1", Value::integer(hi)}}));
      // The local deletion time varies by up to two seconds, so two ranges with one timestamp can
      // still be different deletions.
      m.range_tombstones.push_back({start, end, ts - pick(30), static_cast<std::int32_t>(kNow + pick(3))});
      out.push_back(m);
    } else if (kind == 2) {
      Mutation m = mutation(std::nullopt, ts);
      m.operations.push_back(write("s", Value::integer(pick(100))));
      if (pick(2)) m.operations.push_back(write("ss", Value::set({Value::text("x"), Value::text("y")})));
      out.push_back(m);
    } else if (kind == 3) {
      Mutation m = mutation(ck, ts);
      m.operations.push_back({CellOperation::DeleteRow{}});
      out.push_back(m);
    } else {
      Mutation m = mutation(ck, ts);
      // Naming a key column is what an INSERT does and a plain UPDATE does not: the row then has
      // liveness of its own, besides that of its cells.
      if (pick(3) == 0) m.operations.push_back(write("c1", Value::integer(ck.first)));
      if (pick(4) == 0) {
        m.ttl = 100 + pick(100);
        // The TTL and the moment of expiry are set together, as the builder takes the expiry from
        // the mutation and does not work it out from its clock.
        m.local_expiration_time = kNow + *m.ttl;
      }
      const int ops = 1 + pick(4);
      for (int o = 0; o < ops; ++o) {
        switch (pick(11)) {
          // One write in five is a null, which stands for a cell deletion and not for an absent
          // column.
          case 0: m.operations.push_back(write("a", pick(5) ? Value::integer(pick(1000) - 500) : Value::null())); break;
          case 1: m.operations.push_back(write("b", Value::text(std::string(static_cast<size_t>(pick(40)), 'q')))); break;
          case 2: m.operations.push_back(write("d", Value::float64(pick(7) - 3.5))); break;
          case 3:
            // The first key lies between -9 and -1 and the second between 0 and 8, so the two are
            // distinct and already in signed integer order, as a frozen map is stored.
            m.operations.push_back(write("f", Value::frozen(Value::map({{Value::integer(-1 - pick(9)), Value::text("v")},
                                                                         {Value::integer(pick(9)), Value::text("w")}}))));
            break;
          case 4: m.operations.push_back(write("u", Value::tuple({Value::integer(pick(9)), Value::null()}))); break;
          case 5: m.operations.push_back(write("l", Value::list({Value::integer(1), Value::integer(pick(9))}))); break;
          // The second element is zero or negative, so the pair is often out of order, and both
          // may be 0: the builder has to sort the set and fold equal elements.
          case 6: m.operations.push_back(write("st", Value::set({Value::integer(pick(9)), Value::integer(-pick(9))}))); break;
          case 7: {
            CellOperation::WriteComplexElement e;
            e.column = "m";
            const std::string k(1, static_cast<char>('a' + pick(5)));
            e.cell_path = Bytes(k.begin(), k.end());
            e.value = Value::bigint(pick(100));
            // An element has its own timestamp, up to two microseconds after the mutation's, so it
            // can win over a whole-column write that shares the mutation.
            e.timestamp = ts + pick(3);
            e.deleted = pick(4) == 0;
            if (e.deleted) {
              // A deleted element has no value and records when it was deleted. An expiring one,
              // in the other branch, uses the same field for the moment it expires.
              e.value.reset();
              e.local_deletion_time = kNow;
            } else if (pick(3) == 0) {
              e.ttl = 60;
              e.local_deletion_time = kNow + 60;
            }
            m.operations.push_back({e});
            break;
          }
          // The column deletion is up to four microseconds older than the mutation, so elements of
          // m written at nearby timestamps may fall on either side of it.
          case 8: m.operations.push_back({CellOperation::DeleteComplexColumn{"m", ts - pick(5), kNow}}); break;
          case 9: m.operations.push_back({CellOperation::DeleteColumn{pick(2) ? "a" : "st", std::nullopt}}); break;
          default:
            m.operations.push_back({CellOperation::WriteWithTtl{"b", Value::text("ttl"), 3600, kNow + 3600}});
            break;
        }
      }
      // When present, this time is the one given to the tombstones the mutation makes, in place of
      // the builder's clock; one second less than kNow keeps the two distinguishable.
      if (pick(5) == 0) m.local_deletion_time = kNow - 1;
      out.push_back(m);
    }
  }
  return out;
}

// The decoder is kept with the partitions because their text can only be made against the layout
// it holds; that layout comes from the file read, not from the test's schema alone.
struct ReadBack {
  std::vector<Partition> partitions;
  std::shared_ptr<const GenerationDecoder> decoder;
  std::shared_ptr<SSTableReader> reader;
};

// gtest's ASSERT macros need a function returning void, so failures are recorded with EXPECT and
// followed by an early return. The caller then gets fewer partitions, or none, and its own size
// check stops the test before it indexes into them.
ReadBack read_back(const std::string& data_path, const TableSchema& schema) {
  ReadBack out;
  auto reader = SSTableReader::open(data_path, Config::default_config(), nullptr);
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return out;
  out.reader = *reader;
  auto decoder = GenerationDecoder::create(**reader, &schema, nullptr);
  EXPECT_TRUE(decoder) << decoder.error().to_string();
  if (!decoder) return out;
  out.decoder = *decoder;
  auto walked = walk_partitions(**reader, **decoder, WalkOptions{}, [&](Partition& p) -> Status {
    out.partitions.push_back(std::move(p));
    return {};
  });
  EXPECT_TRUE(walked) << walked.error().to_string();
  return out;
}

// The expected partitions come from PartitionBuilder, so this checks that encoding and decoding
// lose nothing of what was built. Whether the builder reconciles correctly is left to the
// PartitionBuilder tests, which compare with literal text.
TEST(SSTableWriter, SeededRandomPartitionsReadBackAsBuilt) {
  const TableSchema schema = table();
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<PartitionMutations> input;
    for (int p = 0; p < 40; ++p) {
      // 600 rows against a block size of 1024 bytes are far more than one index block holds; the
      // check for at least three blocks at the end depends on this partition.
      const int rows = p == 7 ? 600 : static_cast<int>(rng() % 6);  // one wide partition
      input.push_back({key_of("key-" + std::to_string(p)), random_partition(rng, rows)});
    }
    // A partition of nothing but its deletion, and one whose only row is deleted.
    Mutation only_deletion = mutation(std::nullopt, kTs);
    only_deletion.partition_deletion = MutationDeletion{kTs, static_cast<std::int32_t>(kNow)};
    input.push_back({key_of("empty-1"), {only_deletion}});
    // Ten microseconds older than the deletion it is paired with, so the row disappears and the
    // partition has to survive on its deletion alone.
    Mutation old_row = mutation(std::make_pair(1, std::string("a")), kTs - 10);
    old_row.operations.push_back(write("a", Value::integer(1)));
    input.push_back({key_of("empty-2"), {old_row, only_deletion}});

    test::TempDir dir;
    SSTableWriterOptions options;
    options.now_seconds = kNow;
    options.column_index_size = 1024;
    auto finished = write_generation(dir.path() / "ks" / "t", 1, schema, input, options);
    ASSERT_TRUE(finished) << finished.error().to_string();
    // The input keys are distinct, so every partition counts once, those with no rows included.
    EXPECT_EQ(finished->partitions, input.size());

    auto layout = ColumnLayout::build(nullptr, &schema, nullptr, "ks");
    ASSERT_TRUE(layout);
    const PartitionBuilder builder(schema, *layout, {nullptr, "ks"}, kNow);
    std::vector<std::pair<Bytes, std::string>> expected;
    for (const auto& in : input) {
      auto p = builder.build(in.key, in.mutations);
      ASSERT_TRUE(p) << p.error().to_string();
      expected.emplace_back(in.key, test::partition_text(*p, *layout));
    }
    // Files hold partitions in the order of partition_key_less, not in input order.
    // write_generation accepted the input unsorted, so the expected list is sorted here before the
    // two are compared by index.
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return partition_key_less(a.first, b.first); });

    const ReadBack back = read_back(finished->data_path, schema);
    ASSERT_EQ(back.partitions.size(), expected.size());
    size_t wide_blocks = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string got = test::partition_text(back.partitions[i], back.decoder->layout());
      EXPECT_EQ(test::text_difference(got, expected[i].second), "");
      // Said again as mutations, the partition read back builds to itself.
      auto again = builder.build(back.partitions[i].key,
                                 test::mutations_of(back.partitions[i], schema, *layout, {nullptr, "ks"}));
      ASSERT_TRUE(again) << again.error().to_string();
      EXPECT_EQ(test::text_difference(test::partition_text(*again, *layout), got), "");
    }
    // The same partitions appended one by one, their mutations consumed and
    // the writer's partition reused from one to the next.
    {
      // This generation's minima are chosen before any partition is seen, so they must lie below
      // all the data: the oldest timestamp generated is kTs-29, well above kTs-1000000, and the
      // deletion times are near kNow.
      auto writer = SSTableWriter::create(dir.path() / "ks" / "t", 2, schema,
                                          EncodingMinima{kTs - 1'000'000, 1'000'000'000, 0}, options);
      ASSERT_TRUE(writer) << writer.error().to_string();
      // A copy, because append_consuming uses up the mutations it is given and the writer, unlike
      // write_generation, needs its keys already in order.
      std::vector<PartitionMutations> sorted = input;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto& a, const auto& b) { return partition_key_less(a.key, b.key); });
      for (auto& in : sorted) ASSERT_TRUE((*writer)->append_consuming(in.key, in.mutations));
      auto second = (*writer)->finish();
      ASSERT_TRUE(second) << second.error().to_string();
      const ReadBack again = read_back(second->data_path, schema);
      ASSERT_EQ(again.partitions.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(test::text_difference(test::partition_text(again.partitions[i], again.decoder->layout()),
                                        expected[i].second),
                  "");
      }
    }
    auto index = parse_index_data(test::read_file(dir.path() / "ks" / "t" / "nb-1-big-Index.db"), "Index.db", {});
    ASSERT_TRUE(index) << index.error().to_string();
    for (const auto& e : index->entries) {
      // An entry without a promoted index belongs to a partition too small to be cut into blocks,
      // so it has no blocks to count.
      if (e.promoted_index.empty()) continue;
      auto promoted = decode_promoted_index(e.promoted_index, false, "Index.db");
      ASSERT_TRUE(promoted) << promoted.error().to_string();
      wide_blocks = std::max(wide_blocks, promoted->blocks.size());
    }
    EXPECT_GE(wide_blocks, 3u);
  }
}

// A table of simple columns only: its rows' cells are kept in slots that pass
// from one row to the next. A partition built into a reused Partition must
// equal the one built afresh, whatever the rows before it left behind (full
// rows, then gaps, nulls, expiring cells, shadowed and duplicated writes).
TEST(PartitionBuilder, ReusedRowsBuildAsFreshOnes) {
  TableSchema schema;
  schema.keyspace = "ks";
  schema.table = "simple";
  schema.partition_keys = {{"pk", "text", 0}};
  schema.clustering_keys = {{"c", "int", 0, ClusteringOrder::Asc}};
  schema.columns = {{"pk", "text", false, false}, {"c", "int", false, false},  {"a", "int", true, false},
                    {"b", "text", true, false},   {"d", "double", true, false}, {"s", "text", true, true}};
  auto layout = ColumnLayout::build(nullptr, &schema, nullptr, "ks");
  ASSERT_TRUE(layout);
  const PartitionBuilder fresh(schema, *layout, {nullptr, "ks"}, kNow);
  const PartitionBuilder reused(schema, *layout, {nullptr, "ks"}, kNow);
  // The one Partition carried through all 200 rounds; anything a round fails to reset in it shows
  // up as a difference from the partition built afresh.
  Partition into;
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int p = 0; p < 200; ++p) {
    SCOPED_TRACE(p);
    std::vector<Mutation> mutations;
    const int rows = 1 + pick(8);
    const int dense = p % 3 == 0;  // every column written once, in order
    // In the rounds that are not dense there can be more mutations than distinct clusterings, and
    // clusterings are drawn at random, so several mutations may land on one row or arrive out of
    // order.
    for (int r = 0; r < rows + (dense ? 0 : pick(4)); ++r) {
      Mutation m;
      m.keyspace = "ks";
      m.table = "simple";
      const int c = dense ? r : pick(rows);
      m.clustering_key = ClusteringKey{{{"c", Value::integer(c)}}};
      m.write_timestamp = kTs + pick(30);
      if (!dense && pick(6) == 0) {
        m.ttl = 100 + static_cast<std::uint32_t>(pick(100));
        m.local_expiration_time = kNow + *m.ttl;
      }
      if (!dense && pick(10) == 0) m.row_tombstone = MutationDeletion{kTs + pick(30), static_cast<std::int32_t>(kNow)};
      // At kTs+5 the deletion covers cells stamped kTs to kTs+5 and leaves those up to kTs+29, so
      // slots are filled and then shadowed within one partition.
      if (!dense && pick(15) == 0) m.partition_deletion = MutationDeletion{kTs + 5, static_cast<std::int32_t>(kNow)};
      m.operations.push_back(write("c", Value::integer(c)));
      // One value in five becomes a null outside dense rounds, which must replace the value a slot
      // held from an earlier row and not merely leave it in place.
      auto value = [&](Value v) { return !dense && pick(5) == 0 ? Value::null() : std::move(v); };
      if (dense || pick(3) != 0) m.operations.push_back(write("a", value(Value::integer(pick(1000)))));
      if (dense || pick(3) != 0) m.operations.push_back(write("b", value(Value::text(std::string(1 + pick(40), 'x')))));
      if (dense || pick(3) != 0) m.operations.push_back(write("d", value(Value::float64(pick(1000) / 8.0))));
      // The column is static though the mutation names a clustering, so one mutation contributes
      // to both the static row and a regular one.
      if (!dense && pick(4) == 0) m.operations.push_back(write("s", Value::text("static")));
      mutations.push_back(std::move(m));
    }
    const Bytes key = key_of("k" + std::to_string(p));
    auto expected = fresh.build(key, mutations);
    ASSERT_TRUE(expected) << expected.error().to_string();
    ASSERT_TRUE(reused.build_into(key, mutations, into));
    EXPECT_EQ(test::text_difference(test::partition_text(into, *layout), test::partition_text(*expected, *layout)), "");
  }
}

// The layout is passed back through the parameter because callers need it to render the result or
// to know its column order. A failed build is recorded and gives an empty Partition, so the
// caller's own comparison fails instead of reading an error as a value.
Partition build_one(const std::vector<Mutation>& mutations, const TableSchema& schema, ColumnLayout& layout) {
  layout = *ColumnLayout::build(nullptr, &schema, nullptr, "ks");
  const PartitionBuilder builder(schema, layout, {nullptr, "ks"}, kNow);
  auto p = builder.build(key_of("k"), mutations);
  EXPECT_TRUE(p) << p.error().to_string();
  return p ? *p : Partition{};
}

// Renders the merged mutations as text, one line per row, marker or cell. The first line ends with
// the key in hexadecimal: the key "k" is 6b.
std::string built_text(const std::vector<Mutation>& mutations) {
  const TableSchema schema = table();
  ColumnLayout layout;
  const Partition p = build_one(mutations, schema, layout);
  return test::partition_text(p, layout);
}

TEST(PartitionBuilder, OverlappingRangesBecomeBoundariesNewerWinning) {
  Mutation older = mutation(std::nullopt, kTs);
  older.range_tombstones.push_back({RangeTombstoneBound::inclusive({{"c1", Value::integer(1)}}),
                                    RangeTombstoneBound::inclusive({{"c1", Value::integer(5)}}), kTs, 100});
  Mutation newer = mutation(std::nullopt, kTs);
  // The newer range opens just after 3, inside the older [1, 5], so the part of the older one in
  // (3, 5] is hidden and must not be written. The single marker at 3 closes the older deletion and
  // opens the newer.
  newer.range_tombstones.push_back({RangeTombstoneBound::exclusive({{"c1", Value::integer(3)}}),
                                    RangeTombstoneBound::exclusive({{"c1", Value::integer(8)}}), kTs + 5, 101});
  // [1, 3] older, then (3, 8) newer: one boundary where they meet.
  EXPECT_EQ(built_text({older, newer}),
            "partition6b\n"
            "marker 1 [Integer(1)] del(1750000000000000, 100)\n"
            "marker 5 [Integer(3)] del(1750000000000000, 100) del(1750000000000005, 101)\n"
            "marker 0 [Integer(8)] del(1750000000000005, 101)\n");
  // The other way round the older range keeps only what the newer leaves.
  EXPECT_EQ(built_text({newer, older}), built_text({older, newer}));
}

TEST(PartitionBuilder, DeletionsAsCassandraWritesThem) {
  // Touching ranges of one deletion are one range, not a boundary between
  // equal deletions.
  Mutation left = mutation(std::nullopt, kTs);
  left.range_tombstones.push_back({RangeTombstoneBound::inclusive({{"c1", Value::integer(1)}}),
                                   RangeTombstoneBound::inclusive({{"c1", Value::integer(3)}}), kTs, 100});
  Mutation right = mutation(std::nullopt, kTs);
  // Same timestamp and same local deletion time as the left range, and exclusive 3 takes up
  // exactly where inclusive 3 stops. Together they make [1, 8), with no marker at 3.
  right.range_tombstones.push_back({RangeTombstoneBound::exclusive({{"c1", Value::integer(3)}}),
                                    RangeTombstoneBound::exclusive({{"c1", Value::integer(8)}}), kTs, 100});
  EXPECT_EQ(built_text({left, right}),
            "partition6b\n"
            "marker 1 [Integer(1)] del(1750000000000000, 100)\n"
            "marker 0 [Integer(8)] del(1750000000000000, 100)\n");
  // A row deletion no newer than the partition's is not written.
  Mutation row = mutation(std::make_pair(1, std::string("a")), kTs);
  row.local_deletion_time = 1000;
  row.operations.push_back({CellOperation::DeleteRow{}});
  Mutation partition = mutation(std::nullopt, kTs);
  // Equal in both timestamp and local time to the row's deletion. The row then has nothing left to
  // say, so it is omitted whole and only the partition line remains.
  partition.partition_deletion = MutationDeletion{kTs, 1000};
  EXPECT_EQ(built_text({row, partition}), "partition6b del(1750000000000000, 1000)\n");
}

TEST(PartitionBuilder, DeletionsShadowOlderDataOnly) {
  Mutation row_old = mutation(std::make_pair(1, std::string("a")), kTs - 10);
  row_old.operations.push_back(write("a", Value::integer(1)));
  // The row ten microseconds before the deletion goes without trace, not even an empty row; the
  // one ten microseconds after it stays, and its cell keeps its own timestamp.
  Mutation row_new = mutation(std::make_pair(2, std::string("a")), kTs + 10);
  row_new.operations.push_back(write("a", Value::integer(2)));
  Mutation deletion = mutation(std::nullopt, kTs);
  deletion.partition_deletion = MutationDeletion{kTs, 1000};
  EXPECT_EQ(built_text({row_old, row_new, deletion}),
            "partition6b del(1750000000000000, 1000)\n"
            "row [Integer(2), Text(\"a\")]\n"
            "  a @1750000000000010 = Integer(2)\n");
}

TEST(PartitionBuilder, ReconcilesAsCassandra) {
  const auto ck = std::make_pair(1, std::string("a"));
  Mutation w = mutation(ck, kTs);
  w.operations.push_back(write("a", Value::integer(1)));
  Mutation d = mutation(ck, kTs);
  // Shows up as the 500 in the expected tombstone, so the deletion time comes from the mutation
  // and not from kNow.
  d.local_deletion_time = 500;
  d.operations.push_back({CellOperation::DeleteColumn{"a", std::nullopt}});
  Mutation bigger = mutation(ck, kTs);
  bigger.operations.push_back(write("b", Value::text("b")));
  Mutation smaller = mutation(ck, kTs);
  smaller.operations.push_back(write("b", Value::text("a")));
  // A tie: the tombstone beats the write; of two writes the greater value.
  EXPECT_EQ(built_text({d, w, smaller, bigger}), built_text({w, d, bigger, smaller}));
  EXPECT_EQ(built_text({w, d, bigger, smaller}),
            "partition6b\n"
            "row [Integer(1), Text(\"a\")]\n"
            "  a @1750000000000000 tombstone 500\n"
            "  b @1750000000000000 = Text(\"b\")\n");
}

TEST(PartitionBuilder, ExpiryComesFromTheWriteNotTheClock) {
  Mutation m = mutation(std::make_pair(1, std::string("a")), kTs);
  m.ttl = 60;
  m.local_expiration_time = 1234;  // fixed when the write was made
  m.operations.push_back(write("a", Value::integer(1)));
  // Gives the row its own liveness, which has to carry the expiry just as the cell does. The two
  // searches below differ by a comma because the text prints these two places differently.
  m.operations.push_back(write("c1", Value::integer(1)));
  const std::string text = built_text({m});
  // Had the builder's clock been used, the expiry would read 1750000060, which is kNow + 60.
  EXPECT_NE(text.find("ttl 60, exp 1234"), std::string::npos) << text;
  EXPECT_NE(text.find("ttl 60 exp 1234"), std::string::npos) << text;

  Mutation no_ttl = m;
  // A TTL of 0 means no expiry, the same as none given, so no trace of it may reach the row or its
  // cells.
  no_ttl.ttl = 0;
  no_ttl.local_expiration_time.reset();
  EXPECT_EQ(built_text({no_ttl}).find("ttl"), std::string::npos);

  Mutation too_long = m;
  // One second past the largest TTL allowed. It is refused with an error and not lowered to the
  // limit.
  too_long.ttl = kMaxTtlSeconds + 1;
  const TableSchema schema = table();
  auto layout = ColumnLayout::build(nullptr, &schema, nullptr, "ks");
  const PartitionBuilder builder(schema, *layout, {nullptr, "ks"}, kNow);
  auto refused = builder.build(key_of("k"), std::vector<Mutation>{too_long});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
}

TEST(PartitionBuilder, WholeCollectionReplacesTheColumn) {
  Mutation m = mutation(std::make_pair(1, std::string("a")), kTs);
  m.operations.push_back(write("st", Value::set({Value::integer(3), Value::integer(-1), Value::integer(2)})));
  m.operations.push_back(write("l", Value::list({Value::integer(7), Value::integer(7)})));
  const TableSchema schema = table();
  ColumnLayout layout;
  const Partition p = build_one({m}, schema, layout);
  ASSERT_EQ(p.unfiltereds.size(), 1u);
  const Row& r = std::get<Row>(p.unfiltereds[0]);
  ASSERT_EQ(r.columns.size(), 2u);
  for (const ColumnCells& cc : r.columns) {
    ASSERT_TRUE(cc.complex_deletion);
    // One microsecond below the write, so the deletion clears older elements of the column but not
    // the elements written with it, which are stamped kTs.
    EXPECT_EQ(cc.complex_deletion->marked_for_delete_at, kTs - 1);
  }
  // Layout order: l before st (by name); set elements in int order.
  EXPECT_EQ(debug_value(r.cells[2].path), "Integer(-1)");
  EXPECT_EQ(debug_value(r.cells[3].path), "Integer(2)");
  EXPECT_EQ(debug_value(r.cells[4].path), "Integer(3)");
  // List elements keyed by increasing time UUIDs taken from the timestamp.
  EXPECT_LT(r.cells[0].path.get<Value::Kind::Uuid>()[3], r.cells[1].path.get<Value::Kind::Uuid>()[3]);
}

TEST(PartitionBuilder, RefusesWhatCannotBeWritten) {
  const TableSchema schema = table();
  auto layout = ColumnLayout::build(nullptr, &schema, nullptr, "ks");
  const PartitionBuilder builder(schema, *layout, {nullptr, "ks"}, kNow);
  Mutation unknown = mutation(std::make_pair(1, std::string("a")), kTs);
  unknown.operations.push_back(write("nope", Value::integer(1)));
  Mutation wrong_kind = mutation(std::make_pair(1, std::string("a")), kTs);
  wrong_kind.operations.push_back(write("a", Value::text("1")));
  // Column a is regular and needs a row to live in; with no clustering key there is none, so the
  // write cannot be placed.
  Mutation regular_without_clustering = mutation(std::nullopt, kTs);
  regular_without_clustering.operations.push_back(write("a", Value::integer(1)));
  for (const Mutation& m : {unknown, regular_without_clustering}) {
    auto p = builder.build(key_of("k"), std::vector<Mutation>{m});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), ErrorKind::InvalidInput);
  }
  // A wrong kind passes the builder and is refused when encoded.
  test::TempDir dir;
  auto written = write_generation(dir.path(), 1, schema, std::vector<PartitionMutations>{{key_of("k"), {wrong_kind}}},
                                  SSTableWriterOptions{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::InvalidInput);
}

// Plain writes (INSERTs and UPDATEs of simple columns, rows in clustering
// order) are encoded straight from the mutations by append_consuming; the
// partitions that are not plain are built first. Either way every component
// must be the one the built partitions give, byte for byte.
TEST(SSTableWriter, PlainWritesWriteWhatTheirBuiltPartitionsWrite) {
  TableSchema wide;
  wide.keyspace = "ks";
  wide.table = "wide";
  wide.partition_keys = {{"pk", "bigint", 0}};
  wide.clustering_keys = {{"c1", "int", 0, ClusteringOrder::Asc}, {"c2", "text", 1, ClusteringOrder::Desc}};
  wide.columns = {{"pk", "bigint", false, false},       {"c1", "int", false, false},
                  {"c2", "text", false, false},         {"a", "int", true, false},
                  {"b", "text", true, false},           {"d", "double", true, false},
                  {"ts", "timestamp", true, false},     {"id", "uuid", true, false},
                  {"bl", "blob", true, false},          {"f", "frozen<list<int>>", true, false},
                  {"l", "list<int>", true, false}};
  TableSchema narrow;
  narrow.keyspace = "ks";
  narrow.table = "narrow";
  narrow.partition_keys = {{"pk", "bigint", 0}};
  narrow.clustering_keys = {{"c1", "int", 0, ClusteringOrder::Desc}};
  narrow.columns = {{"pk", "bigint", false, false}, {"c1", "int", false, false}, {"a", "int", true, false},
                    {"b", "text", true, false}};
  const std::vector<std::string> c2s = {"", "a", "b", "zz"};
  // The unfrozen list l is left out: writing a whole collection needs a deletion and several
  // cells, so it belongs to the partitions that are not plain, further down.
  const std::vector<std::string> regular = {"a", "b", "d", "ts", "id", "bl", "f"};

  // Two tables, so that plain encoding is compared for a mixed-order pair of clustering columns
  // and for a single descending one.
  for (const TableSchema* schema : {&wide, &narrow}) {
    SCOPED_TRACE(schema->table);
    const bool two = schema->clustering_keys.size() == 2;
    std::mt19937 rng(20261214);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto value_of = [&](const std::string& column) -> Value {
      if (column == "a") return Value::integer(pick(2000) - 1000);
      if (column == "b") return Value::text(std::string(static_cast<size_t>(pick(30)), static_cast<char>('a' + pick(26))));
      if (column == "d") return Value::float64(pick(1000) / 8.0);
      if (column == "ts") return Value::timestamp(1'700'000'000'000 + pick(1'000'000));
      if (column == "id") {
        Uuid u{};
        for (auto& byte : u) byte = static_cast<std::uint8_t>(pick(256));
        return Value::uuid(u);
      }
      if (column == "bl") return Value::blob(Bytes(static_cast<size_t>(pick(5)), 0xAB));
      // Reached for f, the frozen list, which is stored as one value and so still counts as a
      // simple column.
      return Value::list({Value::integer(pick(9)), Value::integer(-pick(9))});
    };
    // A bigint key is its eight bytes with the highest first: 39 becomes seven zero bytes and then
    // 0x27.
    auto key = [](std::int64_t pk) {
      Bytes k(8);
      for (int i = 0; i < 8; ++i) k[static_cast<size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(pk) >> (56 - 8 * i));
      return k;
    };
    std::vector<PartitionMutations> input;
    for (std::int64_t pk = 0; pk < 40; ++pk) {
      PartitionMutations in{key(pk), {}};
      // Some partitions are wide enough to cross index blocks.
      const int rows = pk % 7 == 0 ? 400 : 1 + pick(12);
      for (int r = 0; r < rows; ++r) {
        Mutation m;
        m.keyspace = "ks";
        m.table = schema->table;
        m.write_timestamp = kTs + pick(1000);
        // Rows in table order: c1 ascending (descending in the narrow
        // table), c2 descending.
        const int c1 = two ? r / 4 : -r;
        m.clustering_key = ClusteringKey{{{"c1", Value::integer(c1)}}};
        if (two) m.clustering_key->values.push_back({"c2", Value::text(c2s[static_cast<size_t>(3 - r % 4)])});
        // Shape 0 writes nothing, 1 names no key column, 2 and 3 name only the partition key, and
        // the rest name c1 too. This mixes rows with and without liveness of their own.
        const int shape = pick(10);
        if (shape == 0) {
          // A bare row: no operation at all.
        } else {
          if (shape != 1) m.operations.push_back(write("pk", Value::bigint(pk)));
          if (shape > 3) m.operations.push_back(write("c1", Value::integer(c1)));
          // The narrow table gets b before a, the reverse of its schema, so the encoder cannot
          // rely on operations arriving in column order. Columns skipped below leave gaps that the
          // row must record.
          for (const std::string& c : two ? regular : std::vector<std::string>{"b", "a"}) {
            if (pick(4) == 0) continue;
            m.operations.push_back(write(c, c == "b" && pick(6) == 0 ? Value::text("") : value_of(c)));
          }
        }
        in.mutations.push_back(std::move(m));
      }
      // Partitions that are not plain, built as before: a null written, a
      // TTL, a column written twice, a clustering met twice or out of order,
      // a collection written whole.
      if (pk % 5 == 1) {
        Mutation& m = in.mutations[static_cast<size_t>(pick(static_cast<int>(in.mutations.size())))];
        // pk / 5 runs from 0 to 7 over the chosen keys 1, 6, 11 up to 36, so every case is met at
        // least once. The narrow table has no column l and therefore stops at five cases.
        switch ((pk / 5) % (two ? 6 : 5)) {
          case 0: m.operations.push_back(write("a", Value::null())); break;
          case 1:
            m.ttl = 600;
            m.local_expiration_time = kNow + 600;
            break;
          case 2:
            m.operations.push_back(write("b", Value::text("first")));
            m.operations.push_back(write("b", Value::text("second")));
            break;
          // Appended after the last row, the copy repeats a clustering and, where there are other
          // rows, is out of order too.
          case 3: in.mutations.push_back(in.mutations.front()); break;
          case 4: std::swap(in.mutations.front(), in.mutations.back()); break;
          default: m.operations.push_back(write("l", Value::list({Value::integer(7)}))); break;
        }
      }
      input.push_back(std::move(in));
    }
    // The keys were made in numeric order, but both writers demand the order of
    // partition_key_less.
    std::stable_sort(input.begin(), input.end(), [](const auto& a, const auto& b) { return partition_key_less(a.key, b.key); });

    SSTableWriterOptions options;
    options.now_seconds = kNow;
    options.expected_partitions = input.size();
    options.column_index_size = 2048;
    // Both writers must be given the same minima, since values are stored as differences from them
    // and the bytes would otherwise differ. kTs is the lowest timestamp generated above.
    const EncodingMinima minima{kTs, 1'000'000'000, 0};
    test::TempDir dir;
    const fs::path built_dir = dir.path() / "built";
    const fs::path plain_dir = dir.path() / "plain";
    {
      auto writer = SSTableWriter::create(built_dir, 1, *schema, minima, options);
      ASSERT_TRUE(writer) << writer.error().to_string();
      // This append leaves the mutations as they are, so the same input can be copied for the
      // second writer afterwards.
      for (const auto& in : input) ASSERT_TRUE((*writer)->append(in.key, in.mutations));
      ASSERT_TRUE((*writer)->finish());
    }
    {
      auto writer = SSTableWriter::create(plain_dir, 1, *schema, minima, options);
      ASSERT_TRUE(writer) << writer.error().to_string();
      std::vector<PartitionMutations> consumed = input;
      for (auto& in : consumed) {
        const auto appended = (*writer)->append_consuming(in.key, in.mutations);
        ASSERT_TRUE(appended) << appended.error().to_string();
      }
      // A plain partition out of token order is refused as a built one is.
      std::vector<Mutation> again = input.front().mutations;
      const auto refused = (*writer)->append_consuming(input.front().key, again);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
      ASSERT_TRUE((*writer)->finish());
    }
    for (C c : {C::Data, C::Index, C::Statistics, C::Filter, C::Summary, C::Digest, C::Crc, C::Toc}) {
      const Bytes built = test::read_file(component_path(built_dir, 1, c));
      // Without this, two components that were both empty would pass as equal.
      EXPECT_FALSE(built.empty());
      EXPECT_TRUE(built == test::read_file(component_path(plain_dir, 1, c))) << component_file_name(c);
    }
    // The wide partitions were cut into blocks.
    auto index = parse_index_data(test::read_file(component_path(plain_dir, 1, C::Index)), "Index.db", {});
    ASSERT_TRUE(index) << index.error().to_string();
    EXPECT_TRUE(std::any_of(index->entries.begin(), index->entries.end(),
                            [](const auto& e) { return !e.promoted_index.empty(); }));
  }
}

TEST(SSTableWriter, PartitionsMustComeInTokenOrder) {
  const TableSchema schema = table();
  test::TempDir dir;
  auto writer = SSTableWriter::create(dir.path(), 1, schema, EncodingMinima{}, SSTableWriterOptions{});
  ASSERT_TRUE(writer);
  std::vector<Bytes> keys = {key_of("a"), key_of("b"), key_of("c")};
  // Token order need not be alphabetical, so the keys are sorted by the writer's own rule.
  // Starting from the middle one then leaves one key on either side to try.
  std::sort(keys.begin(), keys.end(), [](const Bytes& x, const Bytes& y) { return partition_key_less(x, y); });
  ASSERT_TRUE((*writer)->append(keys[1], {}));
  // Keys must strictly increase: an equal key is refused as well as a smaller one, even with no
  // mutations to add.
  auto same = (*writer)->append(keys[1], {});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().kind(), ErrorKind::InvalidInput);
  EXPECT_FALSE((*writer)->append(keys[0], {}));
  // A refusal does not spoil the writer: a later key is still accepted and the generation can be
  // finished.
  EXPECT_TRUE((*writer)->append(keys[2], {}));
  EXPECT_TRUE((*writer)->finish());
}

// write_generation gathers entries with equal keys before writing, whereas SSTableWriter::append
// refuses a key it has just written. The two writes here touch different columns of one row, so
// the result is one row with both cells.
TEST(SSTableWriter, EntriesOfOneKeyAreOnePartition) {
  const TableSchema schema = table();
  Mutation first = mutation(std::make_pair(1, std::string("a")), kTs);
  first.operations.push_back(write("a", Value::integer(1)));
  Mutation second = mutation(std::make_pair(1, std::string("a")), kTs);
  second.operations.push_back(write("b", Value::text("x")));
  test::TempDir dir;
  SSTableWriterOptions options;
  options.now_seconds = kNow;
  auto finished = write_generation(dir.path(), 1, schema,
                                   std::vector<PartitionMutations>{{key_of("k"), {first}}, {key_of("k"), {second}}},
                                   options);
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ(finished->partitions, 1u);
  const ReadBack back = read_back(finished->data_path, schema);
  ASSERT_EQ(back.partitions.size(), 1u);
  EXPECT_EQ(test::partition_text(back.partitions[0], back.decoder->layout()),
            "partition6b\n"
            "row [Integer(1), Text(\"a\")]\n"
            "  a @1750000000000000 = Integer(1)\n"
            "  b @1750000000000000 = Text(\"x\")\n");
}

// No partitions is valid input, not an error. The data and index files exist but are empty, the
// digest is the character 0, and CRC.db holds only the chunk size, 65536.
TEST(SSTableWriter, EmptyGenerationHasEveryComponent) {
  const TableSchema schema = table();
  test::TempDir dir;
  auto finished = write_generation(dir.path(), 3, schema, std::vector<PartitionMutations>{}, SSTableWriterOptions{});
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ(finished->data_length, 0u);
  auto file = [&](C c) { return test::read_file(component_path(dir.path(), 3, c)); };
  EXPECT_TRUE(file(C::Data).empty());
  EXPECT_TRUE(file(C::Index).empty());
  EXPECT_EQ(file(C::Digest), (Bytes{'0'}));
  EXPECT_EQ(file(C::Crc), (Bytes{0, 1, 0, 0}));
  const Bytes toc = file(C::Toc);
  EXPECT_EQ(std::string(toc.begin(), toc.end()),
            "Data.db\nIndex.db\nStatistics.db\nFilter.db\nSummary.db\nDigest.crc32\nCRC.db\nTOC.txt\n");
  EXPECT_FALSE(file(C::Statistics).empty());
}

TEST(SSTableWriter, NoFilterWhenTheTableAsksForNone) {
  TableSchema schema = table();
  // The blanks around the number are deliberate: the option arrives as text and must be trimmed
  // before it is read. A false-positive chance of 1 means a filter could rule nothing out.
  schema.options["bloom_filter_fp_chance"] = " 1.0 ";
  test::TempDir dir;
  // Left in the place of this generation's filter, so the test shows that the file is removed and
  // not merely left unwritten.
  std::ofstream(component_path(dir.path(), 1, C::Filter)) << "stale";
  auto finished = write_generation(dir.path(), 1, schema, std::vector<PartitionMutations>{}, SSTableWriterOptions{});
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_FALSE(fs::exists(component_path(dir.path(), 1, C::Filter)));
  // The returned list must agree with the disk: a component that was not written is not reported
  // either.
  EXPECT_EQ(std::count(finished->components.begin(), finished->components.end(), C::Filter), 0);
}

}  // namespace
}  // namespace hx
