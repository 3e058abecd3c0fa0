// Data.db partitions encoded from their decoded form: the bytes of the
// parts with a fixed layout, and whole partitions that the row decoders read
// back to what was encoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "format/rows/clustering_prefix.h"
#include "format/rows/column_subset.h"
#include "format/rows/partition_reader.h"
#include "format/rows/row_encoder.h"
#include "test_support/partition_text.h"

namespace hx {
namespace {

// Keys go into `columns` too, with pk first, then the clustering columns, then the given ones in
// call order. The loop reads `s.clustering_keys` because `clustering` has already been moved from.
TableSchema schema_with(std::vector<ClusteringColumn> clustering, std::vector<ColumnSchema> columns) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = {{"pk", "text", 0}};
  s.clustering_keys = std::move(clustering);
  s.columns.push_back({"pk", "text", false, false});
  for (const auto& c : s.clustering_keys) s.columns.push_back({c.name, c.data_type, false, false});
  for (auto& c : columns) s.columns.push_back(std::move(c));
  return s;
}

// c2 sorts descending, so within one c1 the row "z" has to be written before the row "a". The
// frozen set is a single cell, while l, m and st are multi-cell and store one cell per element.
TableSchema rich_schema() {
  return schema_with({{"c1", "int", 0, ClusteringOrder::Asc}, {"c2", "text", 1, ClusteringOrder::Desc}},
                     {{"s", "int", true, true},
                      {"a", "int", true, false},
                      {"b", "text", true, false},
                      {"f", "frozen<set<int>>", true, false},
                      {"l", "list<int>", true, false},
                      {"m", "map<text, bigint>", true, false},
                      {"st", "set<int>", true, false}});
}

// Ties one schema to an encode and a decode context. Both contexts point at the `layout` member,
// and the layout is built from the `schema` member, so a copied or moved Fixture would still refer
// to the original's members.
struct Fixture {
  explicit Fixture(TableSchema s, EncodingMinima minima = {1'000'000, 1'700'000'000, 0}) : schema(std::move(s)) {
    auto l = ColumnLayout::build(nullptr, &schema, nullptr, "ks");
    EXPECT_TRUE(l) << l.error().message();
    layout = *l;
    encode.layout = &layout;
    encode.minima = minima;
    encode.values = {nullptr, "ks"};
    decode.layout = &layout;
    // Timestamps, deletion times and TTLs are stored as differences from these minima. The decoder
    // must add back the same three numbers the encoder subtracted, or the values come back
    // shifted.
    decode.deltas = DeltaBase{minima.min_timestamp, minima.min_local_deletion_time, minima.min_ttl, false};
    decode.values = {nullptr, "ks"};
  }

  // Looks up the position in the layout's regular columns, which is the index `add_column`
  // expects. An unknown name records a failure and returns 0, so the caller carries on with column
  // 0.
  size_t regular(std::string_view name) const {
    for (size_t i = 0; i < layout.regular.size(); ++i) {
      if (layout.regular[i].name == name) return i;
    }
    ADD_FAILURE() << name;
    return 0;
  }

  // Uses EXPECT rather than ASSERT because a gtest ASSERT cannot return from a function with a
  // result. After a failed decode the caller gets an empty Partition.
  Partition round_trip(const Partition& p, EncodedPartition* encoded = nullptr, Bytes* bytes = nullptr) {
    ByteWriter out;
    auto e = encode_partition(p, encode, out);
    EXPECT_TRUE(e) << e.error().message();
    if (encoded != nullptr && e) *encoded = *e;
    const Bytes written = out.take();
    if (bytes != nullptr) *bytes = written;
    ByteCursor in(written, "test");
    auto back = decode_partition(in, decode, {});
    EXPECT_TRUE(back) << back.error().message();
    // Decoding has to consume the end-of-partition byte as well, so leftover bytes count as a
    // failure even if the content matches.
    EXPECT_TRUE(in.at_end());
    return back ? *back : Partition{};
  }

  TableSchema schema;
  ColumnLayout layout;
  RowEncodeContext encode;
  RowDecodeContext decode;
};

Cell live(std::int64_t ts, Value v) {
  Cell c;
  c.timestamp = ts;
  c.value = std::move(v);
  return c;
}

// A row keeps the cells of its columns in one flat vector, and ColumnCells marks a run in it.
// `first` must be read before the cells are appended: after four one-cell columns, a column with
// two cells gets first 4 and count 2.
void add_column(Row& r, size_t column, std::vector<Cell> cells, std::optional<DeletionTime> deletion = {}) {
  ColumnCells cc;
  cc.column = static_cast<std::uint32_t>(column);
  cc.first = static_cast<std::uint32_t>(r.cells.size());
  cc.count = static_cast<std::uint32_t>(cells.size());
  cc.complex_deletion = deletion;
  for (auto& c : cells) r.cells.push_back(std::move(c));
  r.columns.push_back(cc);
}

// A 2-byte key length, the key, a 4-byte local deletion time and an 8-byte timestamp make 2 + 1 +
// 4 + 8 = 15 header bytes. The closing 0x01 ends the partition and is not part of the header.
// Largest int32 and smallest int64 together mean "not deleted".
TEST(RowEncoder, EmptyPartitionHeaderBytes) {
  Fixture f(schema_with({}, {{"v", "int", true, false}}));
  Partition p;
  p.key = {'k'};
  ByteWriter out;
  auto e = encode_partition(p, f.encode, out);
  ASSERT_TRUE(e);
  EXPECT_EQ(out.view(), (Bytes{0x00, 0x01, 'k', 0x7f, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01}));
  EXPECT_EQ(e->header_length, 15u);
  EXPECT_TRUE(e->blocks.empty());

  // The struct lists the timestamp first, the header writes the local deletion time first: {5, 7}
  // becomes 7 in four bytes, then 5 in eight. Both are absolute here, not differences from the
  // minima.
  p.deletion = DeletionTime{5, 7};
  out = ByteWriter();
  ASSERT_TRUE(encode_partition(p, f.encode, out));
  EXPECT_EQ(out.view(), (Bytes{0x00, 0x01, 'k', 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 5, 0x01}));
}

TEST(RowEncoder, TableWithStaticColumnsAlwaysWritesAStaticRow) {
  Fixture f(schema_with({{"c", "int", 0, ClusteringOrder::Asc}}, {{"s", "int", true, true}}));
  Partition p;
  p.key = {'k'};
  ByteWriter out;
  auto e = encode_partition(p, f.encode, out);
  ASSERT_TRUE(e);
  // flags 0x80, extended 0x01 (static), size 2, previous size 0, subset: s missing.
  EXPECT_EQ(Bytes(out.view().begin() + 15, out.view().end()), (Bytes{0x80, 0x01, 0x02, 0x00, 0x01, 0x01}));
  // The header length includes the static row: 15 + 5 = 20, without the final end byte. The
  // placeholder static row is not counted in `rows`.
  EXPECT_EQ(e->header_length, 20u);
  EXPECT_EQ(e->rows, 0u);
}

// With a minimum timestamp of 100, the row's 105 is stored as 5. The size byte 0x0b counts what
// follows it: previous size 1, liveness 1, cell flags 1 and value 8, making 11.
TEST(RowEncoder, RowBytesWithRowTimestampAndAllColumns) {
  Fixture f(schema_with({{"c", "int", 0, ClusteringOrder::Asc}}, {{"v", "bigint", true, false}}), {100, 0, 0});
  Row r;
  r.clustering = {Value::integer(1)};
  r.liveness.timestamp = 105;
  // The cell has the row's own timestamp, so it is written as a flag with no timestamp of its own.
  add_column(r, 0, {live(105, Value::bigint(2))});
  ByteWriter out;
  auto n = encode_row(r, f.encode, 15, out);
  ASSERT_TRUE(n);
  // flags: timestamp | all columns; clustering header 0 and the int; size;
  // previous size 15; liveness delta 5; the cell: flags use-row-timestamp,
  // then the 8 value bytes without a length (bigint has a fixed width).
  EXPECT_EQ(out.view(), (Bytes{0x24, 0x00, 0, 0, 0, 1, 0x0b, 0x0f, 0x05, 0x08, 0, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(*n, out.size());
}

// Minima of zero make the stored deltas equal the plain values. Unlike in the partition header,
// the timestamp comes before the local deletion time, so {5, 7} is written 05 07.
TEST(RowEncoder, MarkerBytes) {
  Fixture f(schema_with({{"c", "int", 0, ClusteringOrder::Asc}}, {{"v", "int", true, false}}), {0, 0, 0});
  struct Case {
    RangeTombstoneMarker marker;
    Bytes bytes;
  };
  RangeTombstoneMarker bound;
  bound.kind = BoundKind::InclStartBound;
  bound.clustering = {Value::integer(1)};
  bound.deletion = {5, 7};
  RangeTombstoneMarker boundary = bound;
  // A boundary ends one range and starts the next at the same position. `deletion` belongs to the
  // range that ends and is written first, `open_deletion` to the one that starts; the second pair
  // raises the body size from 3 to 5.
  boundary.kind = BoundKind::InclEndExclStartBoundary;
  boundary.open_deletion = DeletionTime{6, 8};
  // Without clustering values the bound lies at the edge of the partition. Its size is 0 and the
  // prefix header byte is left out.
  RangeTombstoneMarker top;
  top.kind = BoundKind::InclEndBound;
  top.deletion = {5, 7};
  const std::vector<Case> cases = {
      // flags, kind, u16 size, prefix (header, int), body size, previous size, deletion deltas
      {bound, {0x02, 0x01, 0x00, 0x01, 0x00, 0, 0, 0, 1, 0x03, 0x14, 0x05, 0x07}},
      {boundary, {0x02, 0x05, 0x00, 0x01, 0x00, 0, 0, 0, 1, 0x05, 0x14, 0x05, 0x07, 0x06, 0x08}},
      {top, {0x02, 0x06, 0x00, 0x00, 0x03, 0x14, 0x05, 0x07}},
  };
  for (const Case& c : cases) {
    ByteWriter out;
    auto n = encode_marker(c.marker, f.encode, 20, out);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(out.view(), c.bytes);
    EXPECT_EQ(*n, c.bytes.size());
  }
}

// Below 64 columns the subset is one integer with a bit set for each missing column: {1, 0, 1}
// lacks column 1, giving 0x02. Wider tables store the number missing and then a list of indices.
TEST(RowEncoder, ColumnSubsets) {
  struct Case {
    std::vector<std::uint8_t> present;
    Bytes bytes;
  };
  std::vector<std::uint8_t> wide_few(70, 0);
  wide_few[3] = wide_few[65] = 1;
  std::vector<std::uint8_t> wide_many(70, 1);
  wide_many[0] = wide_many[69] = 0;
  const std::vector<Case> cases = {
      {{1, 1, 1}, {0x00}},
      {{1, 0, 1}, {0x02}},
      {{0, 0, 0}, {0x07}},
      {{}, {0x00}},
      {wide_few, {68, 3, 65}},  // 68 missing; fewer than half present: their indices
      {wide_many, {2, 0, 69}},  // 2 missing: their indices
  };
  for (const Case& c : cases) {
    ByteWriter out;
    encode_column_subset(c.present, out);
    EXPECT_EQ(out.view(), c.bytes);
    ByteCursor in(out.view(), "subset");
    std::vector<std::uint8_t> back;
    // The column count is not in the bytes. The reader needs it from the caller to tell the bitmap
    // from the index list, and which kind of index is listed.
    ASSERT_TRUE(read_column_subset(in, c.present.size(), back));
    EXPECT_EQ(back, c.present);
  }
}

// Each header covers up to 32 values with two bits apiece, so 34 values need a second header in
// the middle of the data. The null at index 33 falls in that second header, as its bit 3.
TEST(RowEncoder, ClusteringPrefixNullEmptyAndBlocksOf32) {
  std::vector<ClusteringColumn> columns;
  for (int i = 0; i < 34; ++i) columns.push_back({"c" + std::to_string(i), "text", static_cast<std::uint64_t>(i)});
  Fixture f(schema_with(columns, {{"v", "int", true, false}}));
  std::vector<Value> values(34, Value::text("x"));
  values[0] = Value::null();
  values[1] = Value::text("");
  values[33] = Value::null();
  ByteWriter out;
  ASSERT_TRUE(encode_clustering_values(values, f.encode, out));
  ByteCursor in(out.view(), "prefix");
  // First header: value 0 null (bit 1), value 1 empty (bit 2).
  auto first = in.unsigned_vint();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 0x6u);
  ByteCursor again(out.view(), "prefix");
  std::vector<Value> back;
  ASSERT_TRUE(read_clustering_prefix(again, f.layout.clustering, values.size(), f.decode, back));
  EXPECT_EQ(test::values_text(back), test::values_text(values));
  EXPECT_TRUE(again.at_end());
}

TEST(RowEncoder, RichPartitionReadsBackAsWritten) {
  Fixture f(rich_schema());
  Partition p;
  p.key = {'p', 'k'};
  // Older than the other timestamps below, so nothing in the partition is shadowed by it. The
  // times used here are also at or above the fixture's minima, which keeps the deltas from going
  // negative.
  p.deletion = DeletionTime{1'000'500, 1'700'000'100};
  Row st;
  st.is_static = true;
  add_column(st, 0, {live(1'001'000, Value::integer(9))});
  p.static_row = st;

  RangeTombstoneMarker open;
  open.kind = BoundKind::InclStartBound;
  open.clustering = {Value::integer(1)};
  open.deletion = {1'000'700, 1'700'000'200};
  p.unfiltereds.emplace_back(open);

  Row r1;
  r1.clustering = {Value::integer(1), Value::text("z")};
  r1.liveness = {1'002'000, 60, 1'700'000'060};
  // Timestamp, TTL and expiry equal those of the row's liveness, the case in which the format lets
  // a cell refer to the row instead of repeating them.
  Cell expiring = live(1'002'000, Value::integer(5));
  expiring.flags = cell_flags::kIsExpiring;
  expiring.ttl = 60;
  expiring.local_deletion_time = 1'700'000'060;
  add_column(r1, f.regular("a"), {expiring});
  add_column(r1, f.regular("b"), {live(1'003'000, Value::text(""))});
  add_column(r1, f.regular("f"), {live(1'002'000, Value::frozen(Value::set({Value::integer(1), Value::integer(4)})))});
  Cell e1 = live(1'002'000, Value::integer(10));
  e1.path = Value::uuid({0x10, 0, 0, 0, 0, 0, 0x11, 0xef, 0x80, 0, 0, 0, 0, 0, 0, 0});
  // The list's deletion is one microsecond older than its element, as when a whole list is
  // overwritten: old elements go, the new one stays.
  add_column(r1, f.regular("l"), {e1}, DeletionTime{1'001'999, 1'700'000'000});
  Cell mk = live(1'004'000, Value::bigint(-1));
  mk.path = Value::text("k");
  Cell gone;
  gone.flags = cell_flags::kIsDeleted;
  gone.timestamp = 1'004'000;
  gone.local_deletion_time = 1'700'000'300;
  gone.path = Value::text("z");
  add_column(r1, f.regular("m"), {mk, gone});
  p.unfiltereds.emplace_back(r1);

  Row r2;
  r2.clustering = {Value::integer(1), Value::text("a")};
  r2.deletion = DeletionTime{1'005'000, 1'700'000'400};
  // A set element lives in the cell's path and its value stays null. At 1'005'001 it is one
  // microsecond newer than the row deletion, so it survives in a deleted row.
  Cell s1 = live(1'005'001, Value::null());
  s1.path = Value::integer(-3);
  add_column(r2, f.regular("st"), {s1});
  p.unfiltereds.emplace_back(r2);

  // The markers form a chain: this one closes the range with the deletion `open` started, and
  // `close` must repeat the `open_deletion` given here. Naming c1 alone makes the end cover the
  // rows with c1 = 1.
  RangeTombstoneMarker boundary;
  boundary.kind = BoundKind::InclEndExclStartBoundary;
  boundary.clustering = {Value::integer(1)};
  boundary.deletion = open.deletion;
  boundary.open_deletion = DeletionTime{1'000'800, 1'700'000'200};
  p.unfiltereds.emplace_back(boundary);
  RangeTombstoneMarker close;
  close.kind = BoundKind::InclEndBound;
  close.clustering = {};
  close.deletion = *boundary.open_deletion;
  p.unfiltereds.emplace_back(close);

  EncodedPartition encoded;
  const Partition back = f.round_trip(p, &encoded);
  EXPECT_EQ(test::partition_text(back, f.layout), test::partition_text(p, f.layout));
  // The static row, r1 and r2 are counted; the three markers are not.
  EXPECT_EQ(encoded.rows, 3u);
  ASSERT_EQ(encoded.blocks.size(), 1u);
}

TEST(RowEncoder, IndexBlocksCoverThePartitionAndCarryTheOpenMarker) {
  Fixture f(schema_with({{"c", "int", 0, ClusteringOrder::Asc}}, {{"v", "text", true, false}}));
  // A row here takes about 33 bytes, so a 40-byte limit closes a block every row or two and gives
  // several blocks from a small partition.
  f.encode.column_index_size = 40;
  Partition p;
  p.key = {'w'};
  RangeTombstoneMarker open;
  open.kind = BoundKind::InclStartBound;
  open.clustering = {Value::integer(0)};
  open.deletion = {1'000'000, 1'700'000'000};
  p.unfiltereds.emplace_back(open);
  for (int i = 0; i < 10; ++i) {
    Row r;
    r.clustering = {Value::integer(i)};
    add_column(r, 0, {live(2'000'000, Value::text(std::string(20, static_cast<char>('a' + i))))});
    p.unfiltereds.emplace_back(r);
  }
  RangeTombstoneMarker close = open;
  close.kind = BoundKind::InclEndBound;
  close.clustering = {Value::integer(9)};
  p.unfiltereds.emplace_back(close);

  EncodedPartition encoded;
  Bytes bytes;
  const Partition back = f.round_trip(p, &encoded, &bytes);
  EXPECT_EQ(test::partition_text(back, f.layout), test::partition_text(p, f.layout));
  ASSERT_GE(encoded.blocks.size(), 3u);
  // Block offsets count from the start of the partition, so the first block begins right after the
  // header, and each later one must begin where the one before it ended.
  std::uint64_t at = encoded.header_length;
  for (const IndexInfoRecord& b : encoded.blocks) {
    EXPECT_EQ(b.offset, at);
    at += b.width;
  }
  // The last block takes the end-of-partition byte too, unless the last
  // unfiltered already closed it (as Cassandra's index does).
  EXPECT_TRUE(at == bytes.size() || at + 1 == bytes.size()) << at << " of " << bytes.size();
  // The first block ends inside the deleted range, so it records the open deletion for a reader
  // that starts at a later block. The last block ends after the closing marker and has nothing
  // open.
  EXPECT_TRUE(encoded.blocks.front().end_open_marker.has_value());
  EXPECT_FALSE(encoded.blocks.back().end_open_marker.has_value());
  // Names: kind byte, then a bound's size, then the values.
  EXPECT_EQ(encoded.blocks.front().first_name, (Bytes{1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encoded.blocks.back().last_name, (Bytes{6, 0, 1, 0, 0, 0, 0, 9}));
}

TEST(RowEncoder, RefusesWhatNbCannotHold) {
  Fixture f(schema_with({{"c", "int", 0, ClusteringOrder::Asc}}, {{"v", "int", true, false}}));
  Partition p;
  p.key = {'k'};
  // The local deletion time has four bytes in the header, and 2^32 is the first value that needs
  // more. The encoder must report an error rather than cut it down.
  p.deletion = DeletionTime{1, std::int64_t{1} << 32};
  ByteWriter out;
  auto e = encode_partition(p, f.encode, out);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), ErrorKind::InvalidInput);

  Partition big;
  // The key length is a 16-bit field with a maximum of 65535, so this key is one byte too long.
  big.key.assign(65536, 1);
  ASSERT_FALSE(encode_partition(big, f.encode, out));

  Partition wrong;
  wrong.key = {'k'};
  Row r;
  // A text value in an int clustering column is reported as invalid input, since its bytes could
  // not be read back under the schema.
  r.clustering = {Value::text("not an int")};
  wrong.unfiltereds.emplace_back(r);
  auto w = encode_partition(wrong, f.encode, out);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace hx
