// What a thread keeps of the partitions it has finished with, and what it
// gives back: rows with their buffers, values trimmed to what is worth
// keeping, and never more than a bounded amount. Each case runs on a
// thread of its own, whose pool starts empty.
#include "format/rows/row_pool.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hx {
namespace {

template <typename F>
void on_own_thread(F body) {
  std::thread thread(body);
  thread.join();
}

Row row_of(std::vector<Value> values, size_t room) {
  Row row;
  row.clustering.push_back(Value::integer(1));
  row.cells.reserve(room);
  row.columns.reserve(room);
  for (Value& v : values) {
    Cell& cell = row.cells.emplace_back();
    cell.value = std::move(v);
    cell.raw_value = Bytes(8, 0x01);
  }
  return row;
}

Partition partition_of(std::vector<Row> rows) {
  Partition p;
  p.key = Bytes{1, 2, 3};
  p.unfiltereds.reserve(rows.size() + 1);
  for (Row& r : rows) p.unfiltereds.emplace_back(std::move(r));
  p.unfiltereds.emplace_back(RangeTombstoneMarker{});
  return p;
}

TEST(RowPool, KeepsAFinishedPartitionsRowsWithShortValuesOnly) {
  on_own_thread([] {
    {
      std::vector<Row> rows;
      rows.push_back(row_of({Value::integer(7), Value::text("short"), Value::text(std::string(200, 'x')),
                             Value::list({Value::integer(1)}), Value::blob(Bytes(1000, 0x02))},
                            8));
      Partition done = partition_of(std::move(rows));
    }
    Row row;
    ASSERT_TRUE(take_kept_row(row));
    EXPECT_GE(row.cells.capacity(), 8u);
    EXPECT_GE(row.columns.capacity(), 8u);
    ASSERT_EQ(row.cells.size(), 5u);
    // Scalars and short texts stay for the next row to write over; a long
    // text, a collection and a long blob are not kept alive by the pool.
    EXPECT_EQ(row.cells[0].value.get<Value::Kind::Integer>(), 7);
    EXPECT_EQ(row.cells[1].value.get<Value::Kind::Text>(), "short");
    EXPECT_TRUE(row.cells[2].value.is_null());
    EXPECT_TRUE(row.cells[3].value.is_null());
    EXPECT_TRUE(row.cells[4].value.is_null());
    EXPECT_EQ(row.cells[0].raw_value.size(), 8u);

    Row none;
    EXPECT_FALSE(take_kept_row(none));
    const std::vector<Unfiltered> list = take_kept_row_list();
    EXPECT_TRUE(list.empty());
    EXPECT_GE(list.capacity(), 2u);
    const Bytes key = take_kept_key();
    EXPECT_TRUE(key.empty());
    EXPECT_GE(key.capacity(), 3u);
    EXPECT_TRUE(take_kept_row_list().capacity() == 0);
    EXPECT_TRUE(take_kept_key().capacity() == 0);
  });
}

TEST(RowPool, LeavesWideRowsAndStaysWithinItsBudget) {
  on_own_thread([] {
    {
      std::vector<Row> rows;
      rows.push_back(row_of({Value::integer(1)}, 1000));  // room for far more cells than a row is kept with
      Partition done = partition_of(std::move(rows));
    }
    Row row;
    EXPECT_FALSE(take_kept_row(row));

    // Thousands of finished rows: the pool keeps a bounded part of them.
    for (int i = 0; i < 200; ++i) {
      std::vector<Row> rows;
      for (int r = 0; r < 20; ++r) rows.push_back(row_of({Value::integer(r), Value::text("abc")}, 8));
      Partition done = partition_of(std::move(rows));
    }
    size_t kept_bytes = 0;
    size_t kept = 0;
    Row taken;
    while (take_kept_row(taken)) {
      ++kept;
      kept_bytes += taken.cells.capacity() * sizeof(Cell) + taken.columns.capacity() * sizeof(ColumnCells) +
                    taken.clustering.capacity() * sizeof(Value);
      taken = Row{};
    }
    EXPECT_GT(kept, 20u);
    EXPECT_LE(kept_bytes, 256u * 1024u);
  });
}

// A partition destroyed when its thread's pool is already gone (here, by a
// thread-local that outlives it) is freed as any other: the address and
// leak sanitizers watch this case.
TEST(RowPool, APartitionOutlivingItsThreadsPoolIsFreed) {
  on_own_thread([] {
    thread_local std::optional<Partition> late;
    std::vector<Row> rows;
    rows.push_back(row_of({Value::text("late")}, 4));
    late.emplace(partition_of(std::move(rows)));
    {
      std::vector<Row> more;
      more.push_back(row_of({Value::integer(1)}, 4));
      Partition done = partition_of(std::move(more));  // creates the pool, after `late`
    }
  });
}

}  // namespace
}  // namespace hx
