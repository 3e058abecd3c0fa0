// IndexInfo records built byte by byte: names of rows and bounds, the width's
// offset from 65536, and the end-open marker in both DeletionTime forms.
#include "format/index/index_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/vint.h"
#include "format/rows/column_layout.h"
#include "test_support/int_clustering.h"

namespace hx {
namespace {

// Builds a record by appending, so the order of calls is the order of fields: first name, last
// name, offset, width, marker flag and, after flag 1, the marker.
struct Record {
  Bytes bytes;
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void be(std::uint64_t v, int n) {
    // Writes the low n bytes of v, highest first: be(5, 4) gives 00 00 00 05. The shift count is
    // signed so that the loop can end below zero.
    for (int s = (n - 1) * 8; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
  }
  // A row name: kind 4, clustering header (no empty or null value), the int.
  void row_name(std::int32_t v) {
    u8(4);
    write_unsigned_vint(0, bytes);
    be(static_cast<std::uint32_t>(v), 4);
  }
};

struct MarkerCase {
  const char* name;
  bool v5_form;
  Bytes marker;  // bytes after the flag 1
  std::int64_t marked_for_delete_at;
  std::int64_t local_deletion_time;
};

TEST(IndexInfoTest, EndOpenMarkerIsReadInTheGenerationsOwnForm) {
  // Both cases hold the same two times in opposite order. Reading either in the other's form would
  // give different numbers, so the test fails if the context flag is ignored.
  const std::vector<MarkerCase> cases = {
      // "oa": i64 markedForDeleteAt, then u32 localDeletionTime
      {"oa", true, {0, 0, 0, 0, 0, 0, 0x30, 0x39, 0x67, 0x74, 0x4a, 0x00}, 12345, 0x67744a00},
      // "nb": i32 localDeletionTime, then i64 markedForDeleteAt
      {"nb", false, {0x67, 0x74, 0x4a, 0x00, 0, 0, 0, 0, 0, 0, 0x30, 0x39}, 12345, 0x67744a00},
  };
  const ColumnLayout layout = test::int_clustering_layout();
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    r.row_name(7);
    r.row_name(42);
    write_unsigned_vint(100, r.bytes);  // offset
    // The width is stored as its difference from 65536, here -65236, which zigzag turns into
    // 130471. Widths near 65536 thus take few bytes.
    write_unsigned_vint(zigzag_encode(300 - 65536), r.bytes);  // width 300
    r.u8(1);
    r.bytes.insert(r.bytes.end(), c.marker.begin(), c.marker.end());
    RowDecodeContext context;
    context.layout = &layout;
    context.v5_partition_deletion = c.v5_form;
    auto info = decode_index_info(r.bytes, context, "IndexInfo", 0);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->offset, 100u);
    EXPECT_EQ(info->width, 300u);
    ASSERT_EQ(info->first.values.size(), 1u);
    EXPECT_EQ(info->first.values[0].get<Value::Kind::Integer>(), 7);
    EXPECT_EQ(info->last.values[0].get<Value::Kind::Integer>(), 42);
    ASSERT_TRUE(info->end_open_marker);
    EXPECT_EQ(info->end_open_marker->marked_for_delete_at, c.marked_for_delete_at);
    EXPECT_EQ(info->end_open_marker->local_deletion_time, c.local_deletion_time);
  }
}

struct FaultCase {
  const char* name;
  Bytes tail;  // after two row names
  bool v5_form;
};

TEST(IndexInfoTest, DamagedRecordsAreCorruption) {
  const ColumnLayout layout = test::int_clustering_layout();
  auto vint = [](std::uint64_t v) {
    Bytes b;
    write_unsigned_vint(v, b);
    return b;
  };
  // Takes the stored difference, not the width itself: width(0) describes a block of 65536 bytes.
  auto width = [](std::int64_t v) {
    Bytes b;
    write_unsigned_vint(zigzag_encode(v), b);
    return b;
  };
  auto join = [](std::vector<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A difference of -65537 gives 65536 - 65537 = -1, just under the lowest possible width. Both
  // truncated markers have 11 bytes after the flag where 12 are needed. A live deletion time, the
  // single byte 0x80, is refused because an open marker has to carry a deletion. The trailing byte
  // follows a complete record, so the decoder must also check that it consumed everything.
  const std::vector<FaultCase> cases = {
      {"width below zero", join({vint(0), width(-65537), {0}}), true},
      {"marker flag 2", join({vint(0), width(0), {2}}), true},
      {"no marker flag", join({vint(0), width(0)}), true},
      {"truncated 5.0 marker", join({vint(0), width(0), {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}}), true},
      {"truncated 12-byte marker", join({vint(0), width(0), {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}), false},
      {"live 5.0 marker", join({vint(0), width(0), {1, 0x80}}), true},
      {"trailing byte", join({vint(0), width(0), {0, 9}}), true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    // The names are valid in all cases, which leaves the tail as the cause of the error.
    r.row_name(1);
    r.row_name(2);
    r.bytes.insert(r.bytes.end(), c.tail.begin(), c.tail.end());
    RowDecodeContext context;
    context.layout = &layout;
    context.v5_partition_deletion = c.v5_form;
    auto info = decode_index_info(r.bytes, context, "IndexInfo", 0);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind(), ErrorKind::Corruption) << info.error().to_string();
  }
}

// Unlike a row name, a bound has a 2-byte value count after its kind, since it may cover just a
// prefix of the clustering columns.
TEST(IndexInfoTest, BoundNamesKeepTheirKindAndPrefix) {
  const ColumnLayout layout = test::int_clustering_layout();
  Record r;
  r.u8(1);  // inclusive start bound
  r.be(1, 2);  // of one value
  write_unsigned_vint(0, r.bytes);
  r.be(5, 4);
  r.u8(6);  // inclusive end bound of no value
  r.be(0, 2);
  // This is already the block offset. A bound of no value has no clustering header, so an extra
  // vint here would shift the width and the flag.
  write_unsigned_vint(0, r.bytes);
  write_unsigned_vint(zigzag_encode(10 - 65536), r.bytes);
  r.u8(0);
  RowDecodeContext context;
  context.layout = &layout;
  auto info = decode_index_info(r.bytes, context, "IndexInfo", 0);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->first.kind, BoundKind::InclStartBound);
  ASSERT_EQ(info->first.values.size(), 1u);
  EXPECT_EQ(info->last.kind, BoundKind::InclEndBound);
  EXPECT_TRUE(info->last.values.empty());
  EXPECT_FALSE(info->end_open_marker);
}

}  // namespace
}  // namespace hx
