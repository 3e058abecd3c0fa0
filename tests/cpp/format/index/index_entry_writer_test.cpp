/*
 * Compares the bytes that encode_index_entry and append_index_entry produce with fixed vectors and
 * with Index.db files on disk. Encoded entries then go back through parse_index_data,
 * decode_promoted_index and read_back, in that order, because each step takes its input from the
 * one before: file bytes, then an entry's promoted index, then one block record. read_back ends in
 * the writer's own IndexInfoRecord, so a block can be compared directly with what was encoded.
 * Damaged block records take the same decoder and must come back as Corruption.
 */
#include "format/index/index_entry_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/index/index_info.h"
#include "format/index/index_reader.h"
#include "format/rows/column_layout.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"
#include "test_support/int_clustering.h"

namespace hx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A row name of that column: kind 4, clustering header (no empty or null
// value), the int.
Bytes row_name(std::uint8_t v) { return {0x04, 0x00, 0x00, 0x00, 0x00, v}; }

// Concatenates in argument order with nothing between the parts, so each part must already hold
// its complete encoding.
Bytes join(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One record back through the reader's decoder ("na"/"nb" deletion times),
// in the writer's terms.
Result<IndexInfoRecord> read_back(std::span<const std::uint8_t> record, const ColumnLayout& layout,
                                  std::string_view what) {
  // With v5_partition_deletion false the marker is read as a 4-byte local deletion time followed
  // by the 8-byte markedForDeleteAt. The expected bytes below are written in that order, so true
  // here would misread them.
  RowDecodeContext context;
  context.layout = &layout;
  context.v5_partition_deletion = false;
  HX_ASSIGN_OR_RETURN(const IndexInfo info, decode_index_info(record, context, what, 0));
  // Takes the names' raw bytes rather than their decoded values, so a later comparison covers the
  // kind and clustering header too.
  IndexInfoRecord out{{info.first.bytes.begin(), info.first.bytes.end()},
                      {info.last.bytes.begin(), info.last.bytes.end()},
                      info.offset,
                      info.width,
                      std::nullopt};
  // The decoded local deletion time is cast back to the 32 bits BigDeletionTime is built from. An
  // absent marker stays nullopt, which keeps it distinct from a marker whose times are zero.
  if (info.end_open_marker) {
    out.end_open_marker = BigDeletionTime{static_cast<std::int32_t>(info.end_open_marker->local_deletion_time),
                                          info.end_open_marker->marked_for_delete_at};
  }
  return out;
}

IndexInfoRecord block(Bytes first, Bytes last, std::uint64_t offset, std::uint64_t width) {
  return IndexInfoRecord{std::move(first), std::move(last), offset, width, std::nullopt};
}

// Each case is checked in both directions: against the expected bytes, then through the readers
// against the input fields.
TEST(IndexEntryWriterTest, AcceptanceVectors) {
  const Bytes key = {0x00, 0x00, 0x00, 0x07};
  struct Case {
    std::string name;
    std::vector<IndexInfoRecord> blocks;
    BigDeletionTime deletion;
    std::uint64_t position;
    Bytes expected;
  };
  const Bytes a = row_name(0xA), b = row_name(0xB), c = row_name(0xC), d = row_name(0xD);
  // An entry is a 2-byte key length, the key, the position vint and the promoted index size.
  // Position 300 is 0x012C, so its two-byte vint is 0x81 0x2C. In the third case the size is 14
  // bytes of header, 15 and 17 bytes of blocks and 8 bytes of offsets, 54 in all. In the last it
  // is 14 + 15 + 27 + 8 = 64, or 0x40, as the open marker adds 12 bytes.
  const std::vector<Case> cases = {
      {"no block", {}, {}, 0, {0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}},
      {"one block is no promoted index",
       {block(a, b, 18, 100)},
       {},
       300,
       {0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x81, 0x2C, 0x00}},
      {"two blocks, live partition, width 65536 and 65535",
       {block(a, b, 18, 65536), block(c, d, 65554, 65535)},
       {},
       0,
       join({{0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00,
              // promoted index size 54
              0x36,
              // header length 18, live deletion time, 2 blocks
              0x12, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02},
             // block 0: names, offset 18, width 0 (zigzag 0), no marker
             a, b, {0x12, 0x00, 0x00},
             // block 1: names, offset 65554 as a 3-byte vint, width -1 (zigzag 1), no marker
             c, d, {0xC1, 0x00, 0x12, 0x01, 0x00},
             // record offsets 0 and 15
             {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}})},
      {"partition deletion and an open marker",
       {block(a, b, 18, 65536), IndexInfoRecord{c, d, 40, 65536, BigDeletionTime{5, 6}}},
       BigDeletionTime{1, 2},
       1,
       join({{0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x01, 0x40, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x00, 0x02, 0x02},
             a, b, {0x12, 0x00, 0x00},
             c, d, {0x28, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06},
             {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}})},
  };
  const ColumnLayout layout = test::int_clustering_layout();
  // Inside the loop c is the case and hides the row name c declared above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header length comes to 4 + 2 + 12 = 18, the 0x12 in the expected bytes. It appears there
    // only when a promoted index is written.
    IndexEntryFields fields{key, c.position, key.size() + kKeyLengthBytes + kBigDeletionTimeBytes, c.deletion,
                            c.blocks};
    const Bytes bytes = encode_index_entry(fields);
    EXPECT_EQ(bytes, c.expected);

    // Back through the readers: the entry, its promoted index, each block.
    auto parsed = parse_index_data(bytes, "Index.db", {});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    ASSERT_EQ(parsed->entries.size(), 1u);
    EXPECT_EQ(Bytes(parsed->entries[0].key.begin(), parsed->entries[0].key.end()), key);
    EXPECT_EQ(parsed->entries[0].position, c.position);
    // A promoted index exists from two blocks on. With none or one the entry ends in a zero size,
    // and there is nothing further to decode.
    ASSERT_EQ(!parsed->entries[0].promoted_index.empty(), c.blocks.size() >= 2);
    if (parsed->entries[0].promoted_index.empty()) continue;
    auto promoted = decode_promoted_index(parsed->entries[0].promoted_index, false, "promoted");
    ASSERT_TRUE(promoted) << promoted.error().to_string();
    EXPECT_EQ(promoted->header_length, 18u);
    EXPECT_EQ(promoted->partition_deletion.live, c.deletion.is_live());
    EXPECT_EQ(promoted->partition_deletion.marked_for_delete_at, c.deletion.marked_for_delete_at);
    ASSERT_EQ(promoted->blocks.size(), c.blocks.size());
    // Comparing whole records also proves the width: block 1 of the third case stores -1 and must
    // return as 65535.
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      auto info = read_back(promoted->blocks[i], layout, "IndexInfo");
      ASSERT_TRUE(info) << info.error().to_string();
      EXPECT_EQ(*info, c.blocks[i]);
    }
  }
}

TEST(IndexEntryWriterTest, EntriesFollowOneAnother) {
  ByteWriter out;
  const Bytes a = {1}, b = {2, 2};
  append_index_entry({a, 0, 0, {}, {}}, out);
  // The size after the first append is where the second entry starts: 2 length bytes, 1 key byte,
  // 1 position byte and 1 zero size byte make 5. A non-empty writer must be appended to, not
  // overwritten.
  const size_t second = out.size();
  append_index_entry({b, 50, 0, {}, {}}, out);
  auto parsed = parse_index_data(out.view(), "Index.db", {});
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->entries.size(), 2u);
  EXPECT_EQ(second, 2u + 1 + 1 + 1);
  EXPECT_EQ(Bytes(parsed->entries[1].key.begin(), parsed->entries[1].key.end()), b);
}

TEST(IndexEntryWriterTest, DamagedIndexInfoIsCorruption) {
  const ColumnLayout layout = test::int_clustering_layout();
  // Two valid names lead all the inputs but the first, so the decoder gets past them and fails on
  // the offset, width or marker behind them.
  const Bytes names = join({row_name(1), row_name(2)});
  const std::vector<Bytes> damaged = {
      {},                                        // no names
      names,                                     // no offset
      join({names, {0x00, 0x00, 0x02}}),         // marker flag 2
      join({names, {0x00, 0x00, 0x01, 0x00}}),   // marker cut short
      join({names, {0x00, 0x00, 0x00, 0x00}}),   // a byte left over
  };
  for (const auto& d : damaged) {
    // read_back returns the decoder's error before it converts anything, so the kind checked here
    // is the decoder's own.
    auto info = read_back(d, layout, "IndexInfo");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind(), ErrorKind::Corruption);
  }
}

// Every Index.db Cassandra 4.1 wrote, decoded into entry fields and encoded
// again, gives Cassandra's bytes; the wide partition's 174 blocks included.
TEST(IndexEntryWriterTest, ReproducesCassandraIndexDb) {
  const auto generations = test::cassandra_generations("nb");
  // Without this an empty fixture list would skip the loop.
  ASSERT_FALSE(generations.empty());
  const ColumnLayout layout = test::int_clustering_layout();
  int promoted_seen = 0;
  for (const auto& g : generations) {
    SCOPED_TRACE(g);
    const Bytes original = test::read_file(g + "Index.db");
    auto parsed = parse_index_data(original, g, {});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    ByteWriter out;
    for (const auto& e : parsed->entries) {
      // Header length 0 and a default deletion stand for entries without a promoted index, whose
      // bytes carry neither. They are replaced below when there is one.
      IndexEntryFields fields{e.key, e.position, 0, {}, {}};
      std::vector<IndexInfoRecord> blocks;
      if (!e.promoted_index.empty()) {
        auto promoted = decode_promoted_index(e.promoted_index, false, g);
        ASSERT_TRUE(promoted) << promoted.error().to_string();
        fields.header_length = promoted->header_length;
        fields.partition_deletion = {static_cast<std::int32_t>(promoted->partition_deletion.local_deletion_time),
                                     promoted->partition_deletion.marked_for_delete_at};
        for (auto record : promoted->blocks) {
          auto info = read_back(record, layout, g);
          ASSERT_TRUE(info) << info.error().to_string();
          blocks.push_back(std::move(*info));
        }
        ++promoted_seen;
      }
      fields.blocks = blocks;
      append_index_entry(fields, out);
    }
    // All entries went into one writer, so equality covers their order and the absence of bytes
    // between them as well as each encoding.
    EXPECT_EQ(out.view(), original);
  }
  EXPECT_GE(promoted_seen, 1);  // the wide partition
}

}  // namespace
}  // namespace hx
