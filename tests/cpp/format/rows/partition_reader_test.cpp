// Hand-built partitions for the encodings the real tables lack: clustering
// prefixes past 32 columns, the column subset of 64+ columns, rows larger
// than a megabyte, and damage inside a walk.
#include "format/rows/partition_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/vint.h"
#include "format/rows/read_shadow.h"
#include "format/values/cell_value.h"

namespace hx {
namespace {

// Writes the bytes of one partition the way Cassandra's serializers do.
class Writer {
 public:
  Bytes bytes;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void i32(std::int32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> s));
  }
  void vint(std::uint64_t v) { write_unsigned_vint(v, bytes); }
  void raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void partition_header(const std::string& key) {
    u16(static_cast<std::uint16_t>(key.size()));
    bytes.insert(bytes.end(), key.begin(), key.end());
    u8(0x80);  // live, 5.0 form
  }
  // A row: flags, clustering bytes, then the sized body.
  void row(std::uint8_t flags, const Bytes& clustering, const Bytes& body) {
    u8(flags);
    raw(clustering);
    vint(body.size() + 1);  // the previous-size field counts
    u8(0);                  // previous unfiltered size
    raw(body);
  }
};

ColumnInfo int_column(std::string name) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type = CqlType(CqlType::Kind::Int);
  c.fixed_length = 4;
  return c;
}

ClusteringInfo int_clustering(std::string name) {
  ClusteringInfo c;
  c.name = std::move(name);
  c.type = CqlType(CqlType::Kind::Int);
  c.fixed_length = 4;
  return c;
}

RowDecodeContext context_for(const ColumnLayout& layout) {
  RowDecodeContext c;
  c.layout = &layout;
  c.v5_partition_deletion = true;
  c.deltas.unsigned_local_deletion_time = true;
  return c;
}

// A partition of one row, closed by its end flag.
Bytes one_row_partition(const std::string& key, std::uint8_t flags, const Bytes& clustering, const Bytes& body) {
  Writer w;
  w.partition_header(key);
  w.row(flags, clustering, body);
  w.u8(0x01);
  return w.bytes;
}

// The partition `bytes` hold, whole.
Result<Partition> decode_whole(const ColumnLayout& layout, const Bytes& bytes) {
  const RowDecodeContext context = context_for(layout);
  ByteCursor in(bytes, "fixture");
  return decode_partition(in, context, {});
}

Bytes int_bytes(std::int32_t v) {
  Writer w;
  w.i32(v);
  return w.bytes;
}

// A simple live cell with its own timestamp and a 4-byte value.
Bytes int_cell(std::int32_t v, std::uint64_t timestamp) {
  Writer w;
  w.u8(0x00);
  w.vint(timestamp);
  w.raw(int_bytes(v));
  return w.bytes;
}

std::int32_t as_int(const Value& v) { return v.get<Value::Kind::Integer>(); }

TEST(PartitionReaderTest, ClusteringOfFortyColumnsUsesTwoHeaderBlocks) {
  constexpr size_t kColumns = 40;
  ColumnLayout layout;
  for (size_t i = 0; i < kColumns; ++i) layout.clustering.push_back(int_clustering("c" + std::to_string(i)));
  layout.regular.push_back(int_column("v"));
  // Block 1 (columns 0-31): all present. Block 2 (32-39): column 33 null,
  // column 35 empty, the rest present.
  Writer clustering;
  clustering.vint(0);
  for (int i = 0; i < 32; ++i) clustering.raw(int_bytes(i * 10));
  clustering.vint((std::uint64_t{2} << 2) | (std::uint64_t{1} << 6));
  for (int i = 32; i < 40; ++i) {
    if (i != 33 && i != 35) clustering.raw(int_bytes(i * 10));
  }
  Writer w;
  w.partition_header("k");
  w.row(0x20, clustering.bytes, int_cell(7, 100));
  w.u8(0x01);

  const RowDecodeContext context = context_for(layout);
  ByteCursor in(w.bytes, "fixture");
  auto p = decode_partition(in, context, {});
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_EQ(p->unfiltereds.size(), 1u);
  const Row& row = std::get<Row>(p->unfiltereds[0]);
  ASSERT_EQ(row.clustering.size(), kColumns);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    if (i == 33) {
      EXPECT_TRUE(row.clustering[i].is_null());
    } else if (i == 35) {
      EXPECT_FALSE(row.clustering[i].is_null());
      EXPECT_EQ(row.clustering[i].kind(), Value::Kind::Empty);
    } else {
      EXPECT_EQ(as_int(row.clustering[i]), i * 10);
    }
  }
  ASSERT_EQ(row.cells.size(), 1u);
  EXPECT_EQ(as_int(row.cells[0].value), 7);
  EXPECT_TRUE(in.at_end());
}

TEST(PartitionReaderTest, SeventyColumnsWithFewPresentUseTheLargeSubset) {
  ColumnLayout layout;
  for (int i = 0; i < 70; ++i) layout.regular.push_back(int_column("v" + std::to_string(100 + i)));
  struct Case {
    std::vector<std::uint32_t> present;
    Bytes subset;  // the encoded subset
  };
  auto encode = [](std::vector<std::uint32_t> present) {
    Writer w;
    w.vint(70 - present.size());
    if (present.size() < 35) {
      for (auto i : present) w.vint(i);
    } else {
      size_t p = 0;
      for (std::uint32_t i = 0; i < 70; ++i) {
        if (p < present.size() && present[p] == i) {
          ++p;
        } else {
          w.vint(i);
        }
      }
    }
    return w.bytes;
  };
  std::vector<std::uint32_t> all_but_ten;
  for (std::uint32_t i = 0; i < 70; ++i) {
    if (i != 10) all_but_ten.push_back(i);
  }
  const std::vector<Case> cases = {
      {{3, 65}, encode({3, 65})},
      {{69}, encode({69})},
      {all_but_ten, encode(all_but_ten)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present.size());
    Writer body;
    body.raw(c.subset);
    for (auto i : c.present) body.raw(int_cell(static_cast<std::int32_t>(i) * 3, 5));
    auto p = decode_whole(layout, one_row_partition("k", 0x00, {}, body.bytes));
    ASSERT_TRUE(p) << p.error().to_string();
    const Row& row = std::get<Row>(p->unfiltereds.at(0));
    ASSERT_EQ(row.columns.size(), c.present.size());
    for (size_t k = 0; k < c.present.size(); ++k) {
      EXPECT_EQ(row.columns[k].column, c.present[k]);
      EXPECT_EQ(as_int(row.cells[row.columns[k].first].value), static_cast<std::int32_t>(c.present[k]) * 3);
    }
  }
}

TEST(PartitionReaderTest, LargeSubsetIndexOutOfRangeIsCorruption) {
  ColumnLayout layout;
  for (int i = 0; i < 64; ++i) layout.regular.push_back(int_column("v" + std::to_string(i)));
  Writer body;
  body.vint(63);  // one present column ...
  body.vint(64);  // ... whose index does not exist
  auto p = decode_whole(layout, one_row_partition("k", 0x00, {}, body.bytes));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), ErrorKind::Corruption);
}

TEST(PartitionReaderTest, RowOfTwoMebibytesReadsWhole) {
  ColumnLayout layout;
  ColumnInfo blob;
  blob.name = "b";
  blob.type = CqlType(CqlType::Kind::Blob);
  layout.regular.push_back(blob);
  Bytes payload(2u << 20);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  Writer cell;
  cell.u8(0x00);
  cell.vint(1);
  cell.vint(payload.size());
  cell.raw(payload);
  auto p = decode_whole(layout, one_row_partition("big", 0x20, {}, cell.bytes));
  ASSERT_TRUE(p) << p.error().to_string();
  const Row& row = std::get<Row>(p->unfiltereds.at(0));
  EXPECT_EQ(row.cells.at(0).value.get<Value::Kind::Blob>(), payload);
}

TEST(PartitionReaderTest, CorruptRowEndsTheWalkWithAnErrorNamingThePartition) {
  ColumnLayout layout;
  layout.regular.push_back(int_column("v"));
  Writer w;
  w.partition_header("good");
  w.row(0x20, {}, int_cell(1, 10));
  w.u8(0x01);
  const size_t bad_at = w.bytes.size();
  w.partition_header("bad");
  Bytes cell = int_cell(2, 10);
  cell[0] = 0x40;  // not a cell flag
  w.row(0x20, {}, cell);
  w.u8(0x01);
  w.partition_header("after");
  w.row(0x20, {}, int_cell(3, 10));
  w.u8(0x01);

  const RowDecodeContext context = context_for(layout);
  ByteCursor in(w.bytes, "fixture");
  std::vector<std::string> seen;
  auto walked = for_each_partition(in, context, {}, [&](Partition& p) -> Status {
    seen.emplace_back(p.key.begin(), p.key.end());
    return {};
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(walked.error().message().find("offset " + std::to_string(bad_at)), std::string::npos)
      << walked.error().message();
  EXPECT_NE(walked.error().message().find("0x626164"), std::string::npos) << walked.error().message();
  EXPECT_NE(walked.error().message().find("invalid cell flags 0x40"), std::string::npos) << walked.error().message();
  EXPECT_EQ(seen, std::vector<std::string>{"good"});
}

TEST(PartitionReaderTest, RowSizeShorterThanTheCellsIsCorruption) {
  ColumnLayout layout;
  layout.regular.push_back(int_column("v"));
  Writer w;
  w.partition_header("k");
  w.u8(0x20);
  w.vint(3);  // the body below needs 1 + 6 bytes
  w.u8(0);
  w.raw(int_cell(1, 10));
  w.u8(0x01);
  EXPECT_FALSE(decode_whole(layout, w.bytes));
}

ColumnInfo text_column(std::string name) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type = CqlType(CqlType::Kind::Text);
  return c;
}

// Keeps a copy of every row, so that the decoder reuses its own row (and
// each cell's value) from one row to the next.
class CopyingSink final : public PartitionSink {
 public:
  std::vector<Row> rows;
  Status begin(const PartitionHeader&, std::uint64_t) override { return {}; }
  Status row(Row& row) override {
    rows.push_back(row);
    return {};
  }
  Status marker(RangeTombstoneMarker&) override { return {}; }
  Status end(std::uint64_t) override { return {}; }
};

// A text cell: flags, its own timestamp unless it takes the row's, then a
// length-prefixed value.
Bytes text_cell(std::uint8_t flags, std::uint64_t timestamp, const Bytes& value) {
  Writer w;
  w.u8(flags);
  if (!(flags & 0x08)) w.vint(timestamp);
  w.vint(value.size());
  w.raw(value);
  return w.bytes;
}

// Rows whose cells take the row's timestamp and TTL, carry their own,
// are tombstones, or hold multi-byte, long or empty text: each cell read
// over the one the previous row left must hold exactly its own times and
// value.
TEST(PartitionReaderTest, ReusedCellsTakeEachRowsOwnTimesAndValues) {
  ColumnLayout layout;
  layout.regular.push_back(int_column("i"));
  layout.regular.push_back(text_column("t"));
  const std::string long_text = "thirty-five ascii characters, long.";
  Writer w;
  w.partition_header("k");
  {
    // Liveness at 500 with a TTL of 60 expiring at 7000; both cells use it.
    Writer body;
    body.vint(500);
    body.vint(60);
    body.vint(7000);
    body.u8(0x18);
    body.raw(int_bytes(-5));
    body.raw(text_cell(0x18, 0, {'x', 'y'}));
    w.row(0x2C, {}, body.bytes);
  }
  {
    Writer body;
    body.raw(int_cell(7, 7));
    body.raw(text_cell(0x00, 8, {'a', 0xC3, 0xA9}));
    w.row(0x20, {}, body.bytes);
  }
  {
    // A tombstone (deleted, no value) deleted at 1234.
    Writer body;
    body.u8(0x05);
    body.vint(9);
    body.vint(1234);
    body.raw(text_cell(0x00, 10, Bytes(long_text.begin(), long_text.end())));
    w.row(0x20, {}, body.bytes);
  }
  {
    Writer body;
    body.vint(600);
    body.u8(0x08);
    body.raw(int_bytes(42));
    body.raw(text_cell(0x08, 0, {}));
    w.row(0x24, {}, body.bytes);
  }
  w.u8(0x01);

  const RowDecodeContext context = context_for(layout);
  ByteCursor in(w.bytes, "fixture");
  CopyingSink sink;
  PartitionScratch scratch;
  ASSERT_TRUE(stream_partition(in, context, {}, sink, scratch));
  ASSERT_EQ(sink.rows.size(), 4u);
  struct Expected {
    std::uint8_t flags;
    std::int64_t timestamp;
    std::int64_t local_deletion_time;
    std::int32_t ttl;
    Value value;
  };
  const std::vector<std::vector<Expected>> expected = {
      {{0x18, 500, 7000, 60, Value::integer(-5)}, {0x18, 500, 7000, 60, Value::text("xy")}},
      {{0x00, 7, 0, 0, Value::integer(7)}, {0x00, 8, 0, 0, Value::text("a\xC3\xA9")}},
      {{0x05, 9, 1234, 0, Value::null()}, {0x00, 10, 0, 0, Value::text(long_text)}},
      {{0x08, 600, 0, 0, Value::integer(42)}, {0x08, 600, 0, 0, Value::text("")}},
  };
  for (size_t r = 0; r < expected.size(); ++r) {
    const Row& row = sink.rows[r];
    ASSERT_EQ(row.cells.size(), 2u) << "row " << r;
    for (size_t c = 0; c < 2; ++c) {
      const Cell& cell = row.cells[c];
      const Expected& e = expected[r][c];
      EXPECT_EQ(cell.flags, e.flags) << "row " << r << " cell " << c;
      EXPECT_EQ(cell.timestamp, e.timestamp) << "row " << r << " cell " << c;
      EXPECT_EQ(cell.local_deletion_time, e.local_deletion_time) << "row " << r << " cell " << c;
      EXPECT_EQ(cell.ttl, e.ttl) << "row " << r << " cell " << c;
      EXPECT_TRUE(values_equal(cell.value, e.value)) << "row " << r << " cell " << c;
      EXPECT_TRUE(cell.path.is_null()) << "row " << r << " cell " << c;
    }
  }
}

// Clustering values read over the previous row's: plain ones, an empty
// one and a null one marked in the header, and a fixed-width value cut
// short.
TEST(PartitionReaderTest, ClusteringValuesOfEachRowReplaceThePreviousOnes) {
  ColumnLayout layout;
  layout.clustering.push_back(int_clustering("a"));
  ClusteringInfo text;
  text.name = "b";
  text.type = CqlType(CqlType::Kind::Text);
  layout.clustering.push_back(text);
  layout.regular.push_back(int_column("v"));
  auto clustering = [](std::uint64_t header, std::int32_t a, const Bytes& b, bool with_b) {
    Writer w;
    w.vint(header);
    w.raw(int_bytes(a));
    if (with_b) {
      w.vint(b.size());
      w.raw(b);
    }
    return w.bytes;
  };
  Writer w;
  w.partition_header("k");
  w.row(0x20, clustering(0, 1, {'x', 'y'}, true), int_cell(10, 1));
  w.row(0x20, clustering(0x4, 2, {}, false), int_cell(20, 1));  // b empty
  w.row(0x20, clustering(0, 3, {'z'}, true), int_cell(30, 1));
  w.row(0x20, clustering(0x8, 4, {}, false), int_cell(40, 1));  // b null
  w.row(0x20, clustering(0, 5, {}, true), int_cell(50, 1));     // b of no bytes
  w.u8(0x01);

  const RowDecodeContext context = context_for(layout);
  ByteCursor in(w.bytes, "fixture");
  CopyingSink sink;
  PartitionScratch scratch;
  ASSERT_TRUE(stream_partition(in, context, {}, sink, scratch));
  const ValueDecodeContext values;
  const std::vector<std::pair<std::int32_t, Value>> expected = {
      {1, Value::text("xy")},
      {2, *decode_cassandra_value(text.type, {}, values, "b")},
      {3, Value::text("z")},
      {4, Value::null()},
      {5, Value::text("")},
  };
  ASSERT_EQ(sink.rows.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    const Row& row = sink.rows[r];
    ASSERT_EQ(row.clustering.size(), 2u) << "row " << r;
    EXPECT_EQ(as_int(row.clustering[0]), expected[r].first) << "row " << r;
    EXPECT_TRUE(values_equal(row.clustering[1], expected[r].second)) << "row " << r;
    EXPECT_EQ(as_int(row.cells.at(0).value), expected[r].first * 10) << "row " << r;
  }

  // The int value of the second row's clustering is cut by the end of the
  // bytes.
  Writer cut;
  cut.partition_header("k");
  cut.row(0x20, clustering(0, 1, {'x'}, true), int_cell(10, 1));
  cut.u8(0x20);
  cut.raw(Bytes{0x00, 0x00, 0x00});
  auto decoded = decode_whole(layout, cut.bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(decoded.error().message().find("clustering 'a'"), std::string::npos) << decoded.error().message();
}

// Rows of a few columns name the missing ones in a bitmap (0: none
// missing); a bitmap naming a column past the row's is refused.
TEST(PartitionReaderTest, SmallColumnSubsetSkipsTheMissingColumns) {
  ColumnLayout layout;
  for (const char* name : {"a", "b", "c"}) layout.regular.push_back(int_column(name));
  auto body = [](std::uint64_t missing, const std::vector<std::int32_t>& values) {
    Writer w;
    w.vint(missing);
    for (std::int32_t v : values) w.raw(int_cell(v, 1));
    return w.bytes;
  };
  Writer w;
  w.partition_header("k");
  w.row(0x00, {}, body(0b010, {1, 3}));
  w.row(0x00, {}, body(0, {4, 5, 6}));
  w.row(0x00, {}, body(0b101, {8}));
  w.u8(0x01);
  const RowDecodeContext context = context_for(layout);
  ByteCursor in(w.bytes, "fixture");
  CopyingSink sink;
  PartitionScratch scratch;
  ASSERT_TRUE(stream_partition(in, context, {}, sink, scratch));
  const std::vector<std::vector<std::pair<std::uint32_t, std::int32_t>>> expected = {
      {{0, 1}, {2, 3}}, {{0, 4}, {1, 5}, {2, 6}}, {{1, 8}}};
  ASSERT_EQ(sink.rows.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    const Row& row = sink.rows[r];
    ASSERT_EQ(row.columns.size(), expected[r].size()) << "row " << r;
    ASSERT_EQ(row.cells.size(), expected[r].size()) << "row " << r;
    for (size_t c = 0; c < expected[r].size(); ++c) {
      EXPECT_EQ(row.columns[c].column, expected[r][c].first) << "row " << r;
      EXPECT_EQ(row.columns[c].first, c) << "row " << r;
      EXPECT_EQ(row.columns[c].count, 1u) << "row " << r;
      EXPECT_EQ(as_int(row.cells[c].value), expected[r][c].second) << "row " << r;
    }
  }

  const Bytes beyond = one_row_partition("k", 0x00, {}, body(0b1000, {1, 2, 3}));
  auto decoded = decode_whole(layout, beyond);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message().find("names columns beyond the 3 of the row"), std::string::npos)
      << decoded.error().message();
}

// A cell whose value the common path cannot take fails with the column and
// the cell's offset named, and so does one cut short by its row's size.
TEST(PartitionReaderTest, BadCellValueNamesItsColumnAndOffset) {
  ColumnLayout layout;
  layout.regular.push_back(int_column("i"));
  layout.regular.push_back(text_column("t"));
  Writer body;
  body.raw(int_cell(1, 1));
  const size_t text_in_body = body.bytes.size();
  body.raw(text_cell(0x00, 2, {'o', 'k', 0xFF}));
  Writer w;
  w.partition_header("k");
  const size_t row_at = w.bytes.size();
  w.row(0x20, {}, body.bytes);
  w.u8(0x01);
  // flags, row size, previous size
  const size_t cell_at = row_at + 3 + text_in_body;
  auto decoded = decode_whole(layout, w.bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(decoded.error().message().find("cell of column 't' at offset " + std::to_string(cell_at)),
            std::string::npos)
      << decoded.error().message();

  // The int value runs past the row's size.
  Writer cut;
  cut.partition_header("k");
  cut.u8(0x20);
  cut.vint(4);
  cut.u8(0);
  cut.raw(Bytes{0x00, 0x01, 0x00});
  cut.raw(Bytes{0x00, 0x01, 0x00, 0x01, 0x01});
  auto short_cell = decode_whole(layout, cut.bytes);
  ASSERT_FALSE(short_cell);
  EXPECT_EQ(short_cell.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(short_cell.error().message().find("cell of column 'i'"), std::string::npos)
      << short_cell.error().message();
}

// Read for live rows only, a row live by its own liveness comes without
// its cells; a row that a partition or open range deletion may shadow, or
// that has no timestamp, a TTL or a deletion of its own, comes whole.
TEST(PartitionReaderTest, LiveRowsOnlyStepsOverTheCellsOfRowsLiveByTheirLiveness) {
  ColumnLayout layout;
  layout.clustering.push_back(int_clustering("ck"));
  layout.regular.push_back(int_column("v"));
  auto clustering = [](std::int32_t ck) {
    Writer w;
    w.vint(0);
    w.raw(int_bytes(ck));
    return w.bytes;
  };
  auto row_cell = [](std::int32_t v) {
    Writer w;
    w.u8(0x08);  // the row's timestamp
    w.raw(int_bytes(v));
    return w.bytes;
  };
  // The body of a row with a liveness timestamp and one cell taking it.
  auto timestamped = [&](std::uint64_t timestamp, std::int32_t v) {
    Writer b;
    b.vint(timestamp);
    b.raw(row_cell(v));
    return b.bytes;
  };
  auto marker = [&](Writer& w, BoundKind kind, std::int32_t ck) {
    w.u8(0x02);
    w.u8(static_cast<std::uint8_t>(kind));
    w.u16(1);
    w.raw(clustering(ck));
    Writer body;
    body.u8(0);      // previous unfiltered size
    body.vint(50);   // deleted at 50
    body.vint(900);  // local deletion time
    w.vint(body.bytes.size());
    w.raw(body.bytes);
  };
  Writer w;
  w.partition_header("a");
  w.row(0x24, clustering(1), timestamped(10, 1));
  marker(w, BoundKind::InclStartBound, 2);
  w.row(0x24, clustering(2), timestamped(40, 2));
  marker(w, BoundKind::InclEndBound, 2);
  w.row(0x24, clustering(3), timestamped(10, 3));
  w.row(0x20, clustering(4), int_cell(4, 10));  // no liveness
  w.row(0x2C, clustering(5), [&] {              // liveness with a TTL
    Writer b;
    b.vint(10);
    b.vint(60);
    b.vint(7000);
    b.u8(0x18);
    b.raw(int_bytes(5));
    return b.bytes;
  }());
  w.row(0x34, clustering(6), [&] {  // a deletion of its own
    Writer b;
    b.vint(10);
    b.vint(20);
    b.vint(1234);
    b.raw(row_cell(6));
    return b.bytes;
  }());
  w.u8(0x01);
  // Deleted at 20; its row, written at 10, is shadowed.
  w.u16(1);
  w.u8('b');
  w.bytes.insert(w.bytes.end(), {0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 1});
  w.row(0x24, clustering(1), timestamped(10, 7));
  w.u8(0x01);

  const RowDecodeContext context = context_for(layout);
  for (const bool live_rows_only : {false, true}) {
    SCOPED_TRACE(live_rows_only ? "live rows only" : "whole rows");
    PartitionDecodeOptions options;
    options.skip_cells_of_live_rows = live_rows_only;
    ByteCursor in(w.bytes, "fixture");
    CopyingSink sink;
    PartitionScratch scratch;
    ASSERT_TRUE(stream_partition(in, context, options, sink, scratch));
    ASSERT_TRUE(stream_partition(in, context, options, sink, scratch));
    EXPECT_TRUE(in.at_end());
    const std::vector<std::size_t> cells =
        live_rows_only ? std::vector<std::size_t>{0, 1, 0, 1, 1, 1, 1} : std::vector<std::size_t>(7, 1);
    ASSERT_EQ(sink.rows.size(), cells.size());
    for (size_t r = 0; r < cells.size(); ++r) {
      EXPECT_EQ(sink.rows[r].cells.size(), cells[r]) << "row " << r;
      EXPECT_EQ(sink.rows[r].liveness.timestamp == kNoTimestamp, r == 3) << "row " << r;
    }
  }
}

// Row deletion at 100 over cells written at 100 and 101; a range deletion
// at 50 over a row written at 40; a partition deletion at 20 over a row
// written at 20.
TEST(PartitionReaderTest, ReadShadowAppliesEveryDeletionLevel) {
  Partition p;
  p.deletion = DeletionTime{20, 1};
  auto make_row = [](std::int32_t ck, std::vector<std::int64_t> timestamps) {
    Row r;
    r.clustering = {Value::integer(ck)};
    for (size_t i = 0; i < timestamps.size(); ++i) {
      Cell c;
      c.timestamp = timestamps[i];
      c.value = Value::integer(static_cast<std::int32_t>(i));
      r.columns.push_back(ColumnCells{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i), 1, std::nullopt});
      r.cells.push_back(std::move(c));
    }
    return r;
  };
  Row deleted_row = make_row(1, {100, 101});
  deleted_row.deletion = DeletionTime{100, 1};
  p.unfiltereds.emplace_back(std::move(deleted_row));
  RangeTombstoneMarker open;
  open.kind = BoundKind::InclStartBound;
  open.deletion = DeletionTime{50, 1};
  p.unfiltereds.emplace_back(open);
  p.unfiltereds.emplace_back(make_row(2, {40}));
  RangeTombstoneMarker close = open;
  close.kind = BoundKind::InclEndBound;
  p.unfiltereds.emplace_back(close);
  p.unfiltereds.emplace_back(make_row(3, {20}));
  p.unfiltereds.emplace_back(make_row(4, {40}));

  apply_read_shadow(p, 1000);
  ASSERT_EQ(p.unfiltereds.size(), 2u);
  const Row& first = std::get<Row>(p.unfiltereds[0]);
  EXPECT_EQ(as_int(first.clustering[0]), 1);
  ASSERT_EQ(first.cells.size(), 1u);
  EXPECT_EQ(first.cells[0].timestamp, 101);
  EXPECT_FALSE(first.deletion);
  EXPECT_EQ(as_int(std::get<Row>(p.unfiltereds[1]).clustering[0]), 4);
}

// A row kept by its cells keeps a liveness whose TTL ran out, unless a
// deletion covers it; a reader of some columns only then takes the row by a
// cell it reads, or by another cell no older than that liveness.
TEST(PartitionReaderTest, AnExpiredLivenessDecidesWhichCellsKeepTheRowForASelection) {
  auto row_of = [](LivenessInfo liveness, std::vector<std::pair<std::uint32_t, std::int64_t>> cells) {
    Row r;
    r.clustering = {Value::integer(1)};
    r.liveness = liveness;
    for (const auto& [column, timestamp] : cells) {
      Cell c;
      c.timestamp = timestamp;
      c.value = Value::integer(1);
      r.columns.push_back(ColumnCells{column, static_cast<std::uint32_t>(r.cells.size()), 1, std::nullopt});
      r.cells.push_back(std::move(c));
    }
    return r;
  };
  const LivenessInfo expired{40, 2, 500};  // ran out at 500
  const LivenessInfo live{40, 0, 0};
  auto reads_column_0 = [](std::uint32_t column, const Cell&) { return column == 0; };
  struct Case {
    std::string name;
    Row row;
    std::optional<DeletionTime> deletion;  // the row's own
    bool kept_liveness;                    // the shadow keeps the row's liveness
    bool selected;                         // a reader of column 0 takes the row
  };
  const std::vector<Case> cases = {
      {"an older cell of another column", row_of(expired, {{1, 30}}), std::nullopt, true, false},
      {"a cell of another column as old as the liveness", row_of(expired, {{1, 40}}), std::nullopt, true, true},
      {"a newer cell of another column", row_of(expired, {{1, 50}}), std::nullopt, true, true},
      {"an older cell the reader reads", row_of(expired, {{0, 30}, {1, 30}}), std::nullopt, true, true},
      {"a live liveness", row_of(live, {{1, 30}}), std::nullopt, true, true},
      {"no liveness", row_of(LivenessInfo{}, {{1, 30}}), std::nullopt, false, true},
      {"a liveness a deletion covers", row_of(expired, {{1, 60}}), DeletionTime{45, 1}, false, true},
      {"an older cell newer than the deletion", row_of(expired, {{1, 38}}), DeletionTime{35, 1}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Partition p;
    p.unfiltereds.emplace_back(c.row);
    std::get<Row>(p.unfiltereds.front()).deletion = c.deletion;
    apply_read_shadow(p, 1000);
    ASSERT_EQ(p.unfiltereds.size(), 1u);
    const Row& shadowed = std::get<Row>(p.unfiltereds.front());
    EXPECT_EQ(!shadowed.liveness.empty(), c.kept_liveness);
    EXPECT_EQ(row_live_for(shadowed, 1000, reads_column_0), c.selected);
    // Before it runs out, the liveness keeps the row for any reader.
    Partition earlier;
    earlier.unfiltereds.emplace_back(c.row);
    std::get<Row>(earlier.unfiltereds.front()).deletion = c.deletion;
    apply_read_shadow(earlier, 400);
    ASSERT_EQ(earlier.unfiltereds.size(), 1u);
    EXPECT_TRUE(row_live_for(std::get<Row>(earlier.unfiltereds.front()), 400, reads_column_0));
  }
}

TEST(PartitionReaderTest, ExpiringCellLivesUntilItsExpirationTime) {
  Cell c;
  c.timestamp = 5;
  c.ttl = 60;
  c.local_deletion_time = 1000;
  EXPECT_TRUE(cell_is_live(c, kLiveMarkedForDeleteAt, 999));
  EXPECT_FALSE(cell_is_live(c, kLiveMarkedForDeleteAt, 1000));
  EXPECT_FALSE(cell_is_live(c, 5, 0));
}

// Every proper prefix of a partition frames as truncated, the whole as
// complete; bytes that cannot be a partition are refused.
TEST(PartitionReaderTest, FramingTellsTruncatedFromMalformed) {
  ColumnLayout layout;
  layout.clustering.push_back(int_clustering("ck"));
  layout.regular.push_back(int_column("v"));
  Writer clustering;
  clustering.vint(0);
  clustering.raw(int_bytes(5));
  Writer w;
  w.partition_header("key");
  w.row(0x20, clustering.bytes, int_cell(7, 3));
  w.u8(0x02);  // an inclusive start marker at (5)
  w.u8(1);
  w.u16(1);
  w.raw(clustering.bytes);
  w.vint(3);
  w.raw({0, 0, 0});
  w.u8(0x01);
  const RowDecodeContext context = context_for(layout);
  for (size_t n = 0; n <= w.bytes.size(); ++n) {
    SCOPED_TRACE(n);
    ByteCursor in(std::span<const std::uint8_t>(w.bytes).first(n), "fixture");
    auto framing = frame_partition(in, context);
    ASSERT_TRUE(framing) << framing.error().to_string();
    EXPECT_EQ(*framing, n == w.bytes.size() ? PartitionFraming::Complete : PartitionFraming::Truncated);
  }
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> malformed = {
      {"empty key", {0x00, 0x00, 0x80, 0x01}},
      {"bad live flags", {0x00, 0x01, 'k', 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      {"marker prefix longer than the clustering", {0x00, 0x01, 'k', 0x80, 0x02, 0x01, 0x00, 0x02, 0x01}},
  };
  for (const Case& c : malformed) {
    SCOPED_TRACE(c.name);
    ByteCursor in(c.bytes, "fixture");
    auto framing = frame_partition(in, context);
    ASSERT_FALSE(framing);
    EXPECT_EQ(framing.error().kind(), ErrorKind::Corruption);
  }
}

}  // namespace
}  // namespace hx
