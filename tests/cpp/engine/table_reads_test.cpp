// Point reads (returned, and handed on row by row) and seeks of every
// partition of every generated table against that partition's rows in
// Cassandra's SELECT, whole and cut by clustering slices, with the
// generations listed in either order.
#include "engine/table_reads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "engine/generated_tables.h"
#include "engine/table_scans.h"
#include "test_support/cassandra_encode.h"

namespace hx {
namespace {

using test::GeneratedTable;
using test::GenerationOrder;
using test::at_reference_time;
using test::kReferenceNow;

// One partition of a table and its rows in live-rows.jsonl: [first, end).
struct PartitionLines {
  Bytes key;
  size_t first = 0;
  size_t end = 0;
  std::vector<std::vector<Value>> clusterings;  // of its rows, in order
};

// The table's partitions, from a merged scan that matches Cassandra's
// SELECT row for row (checked again here: the ranges rest on it).
std::vector<PartitionLines> partitions_of(const GeneratedTable& t) {
  std::vector<PartitionLines> out;
  auto scanned = merged_scan(t.set, *t.layout, ScanRequest{}, at_reference_time());
  if (!scanned) {
    ADD_FAILURE() << scanned.error().to_string();
    return out;
  }
  const auto render = test::renderer(t);
  size_t index = 0;
  for (const Partition& p : *scanned) {
    PartitionLines pl;
    pl.key = p.key;
    pl.first = index;
    if (Status s = test::expect_live_rows(render.rows(p), t.lines, index, "merged scan"); !s) {
      ADD_FAILURE() << s.error().to_string();
      return {};
    }
    pl.end = index;
    for (const Unfiltered& u : p.unfiltereds) pl.clusterings.push_back(std::get<Row>(u).clustering);
    out.push_back(std::move(pl));
  }
  EXPECT_EQ(index, t.lines.size());
  return out;
}

Status expect_lines(const test::LiveRowRenderer& render, const std::optional<Partition>& p,
                    const std::vector<std::string>& lines, size_t first, size_t end, std::string_view what) {
  std::vector<std::string> expected(lines.begin() + first, lines.begin() + end);
  size_t index = 0;
  if (p) HX_TRY(test::expect_live_rows(render.rows(*p), expected, index, what));
  if (index != expected.size()) {
    return fail(Error::internal(std::string(what) + ": " + std::to_string(expected.size() - index) + " rows missing"));
  }
  return {};
}

class TableReadTest : public ::testing::TestWithParam<GenerationOrder> {
 protected:
  static void SetUpTestSuite() { sets_ = new std::vector<test::GeneratedSet>(test::generated_sets()); }
  static void TearDownTestSuite() { delete sets_; }
  static std::vector<test::GeneratedSet>* sets_;
};

std::vector<test::GeneratedSet>* TableReadTest::sets_ = nullptr;

// Reads of one partition go through the generations' lookups on the
// caller's thread: they never start the tasks of a merge of whole
// generations.
ReadOptions without_tasks() {
  ReadOptions o = at_reference_time();
  o.launch = [](std::function<void()>) -> Status {
    ADD_FAILURE() << "a read of one partition started a task";
    return fail(Error::internal("no tasks here"));
  };
  return o;
}

// Under the sanitizers every read costs tens of times more: a fixed sample
// of each large table's partitions (every table still read, the small ones
// whole) keeps the run short.
#ifdef HALVEX_SANITIZED
constexpr size_t kMostPartitionsPerTable = 60;
constexpr size_t kSlicedPartitionsPerTable = 3;
#else
constexpr size_t kMostPartitionsPerTable = SIZE_MAX;
constexpr size_t kSlicedPartitionsPerTable = 12;
#endif

// What point_read_into hands on, gathered into a partition: the rows it
// hands over are reused for the next ones, so each is copied.
class GatheringSink final : public PartitionSink {
 public:
  std::optional<Partition> partition;
  size_t markers = 0;

  Status begin(const PartitionHeader& header, std::uint64_t) override {
    partition.emplace();
    partition->key = header.key;
    return {};
  }
  Status row(Row& row) override {
    if (row.is_static) {
      partition->static_row = row;
    } else {
      partition->unfiltereds.emplace_back(row);
    }
    return {};
  }
  Status marker(RangeTombstoneMarker&) override {
    ++markers;
    return {};
  }
  Status end(std::uint64_t) override { return {}; }
};

TEST_P(TableReadTest, APointReadAndASeekOfEveryPartitionGiveItsRows) {
  size_t partitions = 0;
  for (const GeneratedTable& t : test::generated_tables(*sets_, GetParam())) {
    SCOPED_TRACE(t.label);
    const auto render = test::renderer(t);
    const std::vector<PartitionLines> parts = partitions_of(t);
    const size_t step = std::max<size_t>(1, parts.size() / std::min(parts.size() + 1, kMostPartitionsPerTable));
    for (size_t pi = 0; pi < parts.size(); pi += step) {
      const PartitionLines& pl = parts[pi];
      auto read = point_read(t.set, *t.layout, pl.key, without_tasks());
      ASSERT_TRUE(read) << read.error().to_string();
      Status s = expect_lines(render, *read, t.lines, pl.first, pl.end, "point read");
      ASSERT_TRUE(s) << s.error().to_string();
      auto seek = seek_partition(t.set, *t.layout, pl.key, std::nullopt, without_tasks());
      ASSERT_TRUE(seek) << seek.error().to_string();
      s = expect_lines(render, *seek, t.lines, pl.first, pl.end, "seek");
      ASSERT_TRUE(s) << s.error().to_string();
      GatheringSink sink;
      auto streamed = point_read_into(t.set, *t.layout, pl.key, without_tasks(), sink);
      ASSERT_TRUE(streamed) << streamed.error().to_string();
      EXPECT_EQ(*streamed, sink.partition.has_value());
      EXPECT_EQ(sink.markers, 0u);
      s = expect_lines(render, sink.partition, t.lines, pl.first, pl.end, "point read handed on");
      ASSERT_TRUE(s) << s.error().to_string();
      ++partitions;
    }
  }
#ifndef HALVEX_SANITIZED
  EXPECT_GT(partitions, 1000u);
#endif
}

// The bound made of the first `length` values of a row's clustering.
ClusteringBound bound_of(const ColumnLayout& layout, const std::vector<Value>& clustering, size_t length,
                         bool inclusive) {
  ClusteringBound b;
  b.inclusive = inclusive;
  for (size_t i = 0; i < length; ++i) {
    if (clustering[i].is_null()) {
      b.values.emplace_back(std::nullopt);
    } else {
      b.values.emplace_back(test::encode_cassandra_value(layout.clustering[i].type, clustering[i]));
    }
  }
  return b;
}

bool same_prefix(const ColumnLayout& layout, const std::vector<Value>& a, const std::vector<Value>& b,
                 size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (a[i].is_null() != b[i].is_null()) return false;
    if (a[i].is_null()) continue;
    const CqlType& type = layout.clustering[i].type;
    if (test::encode_cassandra_value(type, a[i]) != test::encode_cassandra_value(type, b[i])) return false;
  }
  return true;
}

// The rows that share row `j`'s prefix of `length` values: [lo, hi).
std::pair<size_t, size_t> prefix_run(const ColumnLayout& layout, const std::vector<std::vector<Value>>& rows,
                                     size_t j, size_t length) {
  size_t lo = j;
  while (lo > 0 && same_prefix(layout, rows[lo - 1], rows[j], length)) --lo;
  size_t hi = j + 1;
  while (hi < rows.size() && same_prefix(layout, rows[hi], rows[j], length)) ++hi;
  return {lo, hi};
}

// Slices whose bounds are rows' clusterings or prefixes of them (the rows
// of the partition are in the table's clustering order, ascending or
// descending columns alike), inclusive and exclusive, open on either side,
// forward and reversed; each expected to give a run of the partition's
// rows, found by equality of prefixes alone.
TEST_P(TableReadTest, SeeksWithClusteringSlicesGiveTheRowsOfTheSlice) {
  size_t slices = 0;
  size_t multi_generation = 0;
  size_t empty = 0;
  for (const GeneratedTable& t : test::generated_tables(*sets_, GetParam())) {
    if (t.layout->clustering.empty()) continue;
    SCOPED_TRACE(t.label);
    const auto render = test::renderer(t);
    const std::vector<PartitionLines> parts = partitions_of(t);
    // Enough partitions per table to meet every route and shape.
    const size_t step = std::max<size_t>(1, parts.size() / kSlicedPartitionsPerTable);
    for (size_t pi = 0; pi < parts.size(); pi += step) {
      const PartitionLines& pl = parts[pi];
      const size_t n = pl.clusterings.size();
      if (n == 0) continue;
      const std::vector<size_t> picks = {0, n / 2, n - 1};
      for (size_t length = 1; length <= t.layout->clustering.size(); ++length) {
        for (size_t a : picks) {
          for (size_t b : picks) {
            if (b < a) continue;
            const auto [a_lo, a_hi] = prefix_run(*t.layout, pl.clusterings, a, length);
            const auto [b_lo, b_hi] = prefix_run(*t.layout, pl.clusterings, b, length);
            for (int flags = 0; flags < 8; ++flags) {
              ClusteringSlice slice;
              const bool start_inclusive = flags & 1;
              const bool end_inclusive = flags & 2;
              slice.reverse = flags & 4;
              slice.start = bound_of(*t.layout, pl.clusterings[a], length, start_inclusive);
              slice.end = bound_of(*t.layout, pl.clusterings[b], length, end_inclusive);
              const size_t first = start_inclusive ? a_lo : a_hi;
              const size_t last = end_inclusive ? b_hi : b_lo;  // one past
              std::vector<std::string> expected;
              for (size_t r = first; r < last; ++r) expected.push_back(t.lines[pl.first + r]);
              if (slice.reverse) std::reverse(expected.begin(), expected.end());
              empty += expected.empty() ? 1 : 0;
              auto seek = seek_partition(t.set, *t.layout, pl.key, slice, without_tasks());
              ASSERT_TRUE(seek) << seek.error().to_string();
              std::vector<std::string> actual;
              if (*seek) {
                for (const Unfiltered& u : (*seek)->unfiltereds) {
                  Partition one;
                  one.key = (*seek)->key;
                  one.static_row = (*seek)->static_row;
                  one.unfiltereds.push_back(u);
                  for (const auto& row : render.rows(one)) actual.push_back(row.dump());
                }
              }
              ASSERT_EQ(actual.size(), expected.size())
                  << "slice rows " << first << ".." << last << " of " << n << ", flags " << flags;
              for (size_t r = 0; r < expected.size(); ++r) {
                const std::string d = test::first_difference(test::parse_exact(expected[r]),
                                                             test::parse_exact(actual[r]), "slice row", "seek");
                ASSERT_TRUE(d.empty()) << d;
              }
              ++slices;
              multi_generation += t.set.generations.size() > 1 ? 1 : 0;
            }
          }
        }
      }
      // One side open.
      for (int side = 0; side < 2; ++side) {
        ClusteringSlice slice;
        const size_t mid = n / 2;
        const auto [lo, hi] = prefix_run(*t.layout, pl.clusterings, mid, 1);
        if (side == 0) slice.start = bound_of(*t.layout, pl.clusterings[mid], 1, true);
        if (side == 1) slice.end = bound_of(*t.layout, pl.clusterings[mid], 1, false);
        auto seek = seek_partition(t.set, *t.layout, pl.key, slice, at_reference_time());
        ASSERT_TRUE(seek) << seek.error().to_string();
        const size_t first = side == 0 ? lo : 0;
        const size_t end = side == 0 ? n : lo;
        std::optional<Partition> rows_only = *seek;
        if (rows_only && rows_only->unfiltereds.empty()) rows_only.reset();
        const Status s = expect_lines(render, rows_only, t.lines, pl.first + first, pl.first + end, "open slice");
        ASSERT_TRUE(s) << s.error().to_string();
        (void)hi;
      }
    }
  }
#ifndef HALVEX_SANITIZED
  EXPECT_GT(slices, 2000u);
#endif
  EXPECT_GT(multi_generation, 100u);
  EXPECT_GT(empty, 10u);
}

TEST_P(TableReadTest, AKeyNoGenerationHoldsIsAbsent) {
  for (const GeneratedTable& t : test::generated_tables(*sets_, GetParam())) {
    SCOPED_TRACE(t.label);
    // Not a valid key of most tables' types either: no generation's lookup
    // may get as far as decoding it.
    const Bytes key = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11, 0x22};
    auto read = point_read(t.set, *t.layout, key, at_reference_time());
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_FALSE(*read);
  }
}

TEST_P(TableReadTest, WithoutASchemaAReadFailsInsteadOfReturningUnreconciledCopies) {
  for (const GeneratedTable& t : test::generated_tables(*sets_, GetParam())) {
    if (t.set.generations.size() < 2) continue;
    const std::vector<PartitionLines> parts = partitions_of(t);
    if (parts.empty()) continue;
    TableReadSet no_schema = t.set;
    no_schema.schema = nullptr;
    auto read = point_read(no_schema, *t.layout, parts.front().key, at_reference_time());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Schema);
    EXPECT_NE(read.error().to_string().find(t.set.table_key), std::string::npos);
    return;
  }
  FAIL() << "no table of several generations";
}

// Under the sanitizers one order: the other is the one the merged-scan
// check below and the merge suite's Cassandra comparison list generations in.
#ifdef HALVEX_SANITIZED
INSTANTIATE_TEST_SUITE_P(EitherOrder, TableReadTest, ::testing::Values(GenerationOrder::OldestFirst),
#else
INSTANTIATE_TEST_SUITE_P(EitherOrder, TableReadTest,
                         ::testing::Values(GenerationOrder::OldestFirst, GenerationOrder::NewestFirst),
#endif
                         [](const auto& info) {
                           return info.param == GenerationOrder::OldestFirst ? std::string("OldestFirst")
                                                                             : std::string("NewestFirst");
                         });

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A cell's write time and TTL as the merge kept them.
struct CellTimes {
  const char* column;
  std::int64_t timestamp;
  std::int32_t ttl;
};

std::optional<CellTimes> cell_times(const ColumnLayout& layout, const Row& row, const std::string& column) {
  for (const ColumnCells& cc : row.columns) {
    if (layout.regular.at(cc.column).name != column || cc.count == 0) continue;
    const Cell& c = row.cells.at(cc.first);
    return CellTimes{nullptr, c.timestamp, c.ttl};
  }
  return std::nullopt;
}

// Rows whose cells were written by different generations, with different
// TTLs: each cell keeps the write time and TTL of the write that won it
// (the generations' statements, tests/data/cassandra-generated/*/set3_deletions).
TEST(TableReadMetadataTest, EachCellKeepsTheWriteTimeAndTtlOfItsOwnWrite) {
  const std::vector<test::GeneratedSet> sets = test::generated_sets();
  struct Case {
    std::int32_t pk;
    std::vector<CellTimes> cells;  // ttl -1: the format's long TTL, not compared
    std::vector<const char*> absent;
  };
  const std::vector<Case> cases = {
      // a from generation 1, b rewritten in generation 2 with its own TTL.
      {3, {{"a", 1717200000001003, 31536000}, {"b", 1717200000002001, 31536000}}, {}},
      // a's newer write in generation 2 has expired; b is generation 1's.
      {10, {{"b", 1717200000001005, 0}}, {"a"}},
      // b deleted in generation 2; a as written in generation 1.
      {4, {{"a", 1717200000001004, -1}}, {"b"}},
  };
  size_t tables = 0;
  for (const GeneratedTable& t : test::generated_tables(sets, GenerationOrder::NewestFirst)) {
    if (!t.label.ends_with("set3_deletions.ttl_cells")) continue;
    SCOPED_TRACE(t.label);
    ++tables;
    for (const Case& c : cases) {
      SCOPED_TRACE("pk " + std::to_string(c.pk));
      const Bytes key = {static_cast<std::uint8_t>(c.pk >> 24), static_cast<std::uint8_t>(c.pk >> 16),
                         static_cast<std::uint8_t>(c.pk >> 8), static_cast<std::uint8_t>(c.pk)};
      // Both routes: the point read, and the merge of the full scan.
      auto read = point_read(t.set, *t.layout, key, at_reference_time());
      ASSERT_TRUE(read) << read.error().to_string();
      ASSERT_TRUE(*read);
      auto scanned = merged_scan(t.set, *t.layout, ScanRequest{}, at_reference_time());
      ASSERT_TRUE(scanned) << scanned.error().to_string();
      const Partition* from_scan = nullptr;
      for (const Partition& p : *scanned) {
        if (p.key == key) from_scan = &p;
      }
      ASSERT_NE(from_scan, nullptr);
      for (const Partition* p : {static_cast<const Partition*>(&**read), from_scan}) {
        ASSERT_EQ(p->unfiltereds.size(), 1u);
        const Row& row = std::get<Row>(p->unfiltereds.front());
        for (const CellTimes& expected : c.cells) {
          const auto actual = cell_times(*t.layout, row, expected.column);
          ASSERT_TRUE(actual) << expected.column;
          EXPECT_EQ(actual->timestamp, expected.timestamp) << expected.column;
          if (expected.ttl >= 0) EXPECT_EQ(actual->ttl, expected.ttl) << expected.column;
        }
        for (const char* column : c.absent) EXPECT_FALSE(cell_times(*t.layout, row, column)) << column;
      }
    }
  }
  EXPECT_EQ(tables, 3u);
}

}  // namespace
}  // namespace hx
