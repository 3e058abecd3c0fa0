/*
 * Checks the decoding of single typed values from bytes, both inside a sequence
 * (parse_typed_value) and as a whole buffer (parse_simple_value). A table of cases goes from bytes
 * to Value and back through encode, a test-side writer that has to stay the exact inverse of the
 * decoders. A second table feeds short or malformed bytes and pins down both the failure code and
 * the offset where it is reported. Smaller tests cover what the tables cannot express, such as
 * NaN, leftover bytes and the two readings of a custom value.
 */
#include "format/values/typed_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "format/values/native_type_id.h"
#include "base/vint.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;
using Id = NativeTypeId;

// Writes a value in the layout of its type id: the inverse of the decoders,
// so every case can check bytes -> Value -> bytes.
void append_be(B& out, std::uint64_t v, int width) {
  // Writes the low width bytes of v, most significant first: 0xFFFE with width 2 gives 0xFF, then
  // 0xFE. Width must not exceed 8, the size of v.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Lengths are signed and zigzag-encoded, so a non-negative length is doubled before it is written:
// 3 bytes of data get the prefix 0x06.
void put_length(B& out, size_t n) { write_unsigned_vint(zigzag_encode(static_cast<std::int64_t>(n)), out); }

// The layout follows the kind of the value. The id matters just for a blob, which has a length
// under Custom and none under Blob. Ids that share a kind, such as Ascii and Text, share a case.
B encode(const Value& v, Id id) {
  B out;
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Boolean: out.push_back(v.get<K::Boolean>() ? 1 : 0); break;
    case K::TinyInt: append_be(out, static_cast<std::uint8_t>(v.get<K::TinyInt>()), 1); break;
    case K::SmallInt: append_be(out, static_cast<std::uint16_t>(v.get<K::SmallInt>()), 2); break;
    case K::Integer: append_be(out, static_cast<std::uint32_t>(v.get<K::Integer>()), 4); break;
    case K::BigInt: append_be(out, static_cast<std::uint64_t>(v.get<K::BigInt>()), 8); break;
    case K::Counter: append_be(out, static_cast<std::uint64_t>(v.get<K::Counter>()), 8); break;
    case K::Timestamp: append_be(out, static_cast<std::uint64_t>(v.get<K::Timestamp>()), 8); break;
    case K::Time: append_be(out, static_cast<std::uint64_t>(v.get<K::Time>()), 8); break;
    // The bits are copied, not converted, so a NaN pattern comes out as it went in.
    case K::Float32: append_be(out, std::bit_cast<std::uint32_t>(v.get<K::Float32>()), 4); break;
    case K::Float: append_be(out, std::bit_cast<std::uint64_t>(v.get<K::Float>()), 8); break;
    // Dates are stored shifted by 2^31 so that they are unsigned: day 1 becomes 0x80000001. The
    // sum is unsigned and may wrap, which turns INT32_MIN into 0.
    case K::Date: append_be(out, static_cast<std::uint32_t>(v.get<K::Date>()) + (1u << 31), 4); break;
    case K::Uuid: out.assign(v.get<K::Uuid>().begin(), v.get<K::Uuid>().end()); break;
    case K::Text: out.assign(v.get<K::Text>().begin(), v.get<K::Text>().end()); break;
    case K::Blob:
      if (id == Id::Custom) put_length(out, v.get<K::Blob>().size());
      out.insert(out.end(), v.get<K::Blob>().begin(), v.get<K::Blob>().end());
      break;
    case K::Varint:
    case K::Inet: {
      const Bytes& b = v.kind() == K::Varint ? v.get<K::Varint>() : v.get<K::Inet>();
      put_length(out, b.size());
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case K::Decimal:
      // A fixed 4-byte scale comes first and the unscaled digits run to the end without a length.
      // With no digits, the scale alone is written.
      append_be(out, static_cast<std::uint32_t>(v.get<K::Decimal>().scale), 4);
      out.insert(out.end(), v.get<K::Decimal>().unscaled.begin(), v.get<K::Decimal>().unscaled.end());
      break;
    case K::Duration: {
      const auto& d = v.get<K::Duration>();
      // The order months, days, nanos is part of the layout. A duration of 1, 2, 3 becomes 0x02,
      // 0x04, 0x06.
      write_unsigned_vint(zigzag_encode(d.months), out);
      write_unsigned_vint(zigzag_encode(d.days), out);
      write_unsigned_vint(zigzag_encode(d.nanos), out);
      break;
    }
    case K::Tombstone: {
      const auto& t = v.get<K::Tombstone>();
      append_be(out, static_cast<std::uint64_t>(t.deletion_time), 8);
      out.push_back(static_cast<std::uint8_t>(t.tombstone_type));
      // Only a range tombstone has the flag byte, 1 when bounds follow and 0 when they do not.
      // Leaving it out would make the value unreadable, as the refusal case "tombstone range
      // without flag" shows.
      if (t.tombstone_type == TombstoneType::RangeTombstone) {
        out.push_back(t.range_start ? 1 : 0);
        // Both bounds are written or neither is. A value with range_start set must also have
        // range_end, which is dereferenced here without a test of its own.
        if (t.range_start) {
          put_length(out, t.range_start->bytes.size());
          out.insert(out.end(), t.range_start->bytes.begin(), t.range_start->bytes.end());
          put_length(out, t.range_end->bytes.size());
          out.insert(out.end(), t.range_end->bytes.begin(), t.range_end->bytes.end());
        }
      }
      // The ttl goes last, as 8 bytes, and is written whenever it is set, whatever the tombstone
      // type.
      if (t.ttl) append_be(out, static_cast<std::uint64_t>(*t.ttl), 8);
      break;
    }
    // ADD_FAILURE marks the test as failed but carries on, which a function returning a value
    // needs, since the fatal FAIL works only in void functions. A new kind in the table needs its
    // own case above.
    default: ADD_FAILURE() << "no test encoding for kind " << static_cast<int>(v.kind());
  }
  return out;
}

// The first and last bytes differ and the 14 between are zero, so a reversed or shifted copy shows
// up.
Uuid uuid_of(std::uint8_t first, std::uint8_t last) {
  Uuid u{};
  u[0] = first;
  u[15] = last;
  return u;
}

B uuid_bytes(std::uint8_t first, std::uint8_t last) {
  const Uuid u = uuid_of(first, last);
  return B(u.begin(), u.end());
}

struct RoundTripCase {
  const char* name;
  Id id;
  B bytes;
  Value expected;
};

TEST(TypedValueTest, EveryScalarTypeRoundTrips) {
  // The third member, 0 in all four tombstones, is not part of the encoded bytes.
  TombstoneInfo ttl_tomb{5, TombstoneType::TtlExpiration, 0, 77, std::nullopt, std::nullopt};
  // The time -3 tests the sign: in two's complement it ends in 0xFD after seven 0xFF bytes. The
  // bounds have different lengths, 2 and 1, so mixing them up would be noticed.
  TombstoneInfo range_tomb{-3, TombstoneType::RangeTombstone, 0, std::nullopt, RowKey{{1, 2}}, RowKey{{3}}};
  TombstoneInfo bare_range{9, TombstoneType::RangeTombstone, 0, std::nullopt, std::nullopt, std::nullopt};
  TombstoneInfo row_tomb{1, TombstoneType::RowTombstone, 0, std::nullopt, std::nullopt, std::nullopt};
  const std::vector<RoundTripCase> cases = {
      {"ascii", Id::Ascii, {0x61, 0x62}, Value::text("ab")},
      {"text", Id::Text, {0xC3, 0xA9}, Value::text("\xC3\xA9")},
      {"empty text", Id::Text, {}, Value::text("")},
      {"blob", Id::Blob, {0x00, 0xFF}, Value::blob({0x00, 0xFF})},
      {"boolean true", Id::Boolean, {0x01}, Value::boolean(true)},
      {"boolean false", Id::Boolean, {0x00}, Value::boolean(false)},
      {"tinyint", Id::TinyInt, {0x80}, Value::tinyint(-128)},
      {"smallint", Id::SmallInt, {0xFF, 0xFE}, Value::smallint(-2)},
      {"int", Id::Int, {0x80, 0x00, 0x00, 0x00}, Value::integer(INT32_MIN)},
      {"bigint", Id::BigInt, {0, 0, 0, 0, 0, 0, 0x01, 0x2C}, Value::bigint(300)},
      {"counter", Id::Counter, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Value::counter(-1)},
      {"timestamp", Id::Timestamp, {0, 0, 0x01, 0x7F, 0, 0, 0, 0}, Value::timestamp(0x017F00000000LL)},
      {"time", Id::Time, {0, 0, 0, 0, 0, 0, 0x03, 0xE8}, Value::time(1000)},
      {"float", Id::Float, {0x3F, 0xC0, 0x00, 0x00}, Value::float32(1.5f)},
      {"double", Id::Double, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}, Value::float64(-2.5)},
      {"date day 1", Id::Date, {0x80, 0x00, 0x00, 0x01}, Value::date(1)},
      {"date min", Id::Date, {0x00, 0x00, 0x00, 0x00}, Value::date(INT32_MIN)},
      {"uuid", Id::Uuid, uuid_bytes(0x12, 0x34), Value::uuid(uuid_of(0x12, 0x34))},
      {"timeuuid", Id::TimeUuid, uuid_bytes(0xAB, 0x01), Value::uuid(uuid_of(0xAB, 0x01))},
      {"decimal", Id::Decimal, {0, 0, 0, 0x02, 0x04, 0xD2}, Value::decimal(2, {0x04, 0xD2})},
      {"decimal no digits", Id::Decimal, {0, 0, 0, 0x02}, Value::decimal(2, {})},
      {"varint", Id::Varint, {0x04, 0xFF, 0x00}, Value::varint({0xFF, 0x00})},
      {"inet4", Id::Inet, {0x08, 127, 0, 0, 1}, Value::inet({127, 0, 0, 1})},
      {"duration", Id::Duration, {0x02, 0x04, 0x06}, Value::duration(1, 2, 3)},
      {"custom typed", Id::Custom, {0x06, 0x61, 0x62, 0x63}, Value::blob({0x61, 0x62, 0x63})},
      {"tombstone ttl", Id::Tombstone, {0, 0, 0, 0, 0, 0, 0, 5, 0x03, 0, 0, 0, 0, 0, 0, 0, 77}, Value::tombstone(ttl_tomb)},
      {"tombstone row", Id::Tombstone, {0, 0, 0, 0, 0, 0, 0, 1, 0x00}, Value::tombstone(row_tomb)},
      {"tombstone range", Id::Tombstone,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0x02, 0x01, 0x04, 1, 2, 0x02, 3}, Value::tombstone(range_tomb)},
      {"tombstone bare range", Id::Tombstone, {0, 0, 0, 0, 0, 0, 0, 9, 0x02, 0x00}, Value::tombstone(bare_range)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_typed_value(c.bytes, c.id);
    ASSERT_TRUE(r) << parse_code_name(r.error().code);
    // Each case holds exactly one value, so leftover bytes mean that the decoder stopped too
    // early.
    EXPECT_TRUE(r->rest.empty());
    EXPECT_TRUE(values_equal(r->value, c.expected));
    // Encoding the decoded value, not the expected one, proves that decoding lost nothing.
    EXPECT_EQ(encode(r->value, c.id), c.bytes);
    // Dropping one byte removes the whole length, because lengths this small fit in a single vint
    // byte. Custom gets no check in either branch, as a simple value would keep its length byte as
    // data.
    if (c.id == Id::Varint || c.id == Id::Inet) {
      // A whole value is the bytes without the sequence's length.
      auto simple = parse_simple_value(B(c.bytes.begin() + 1, c.bytes.end()), c.id);
      ASSERT_TRUE(simple);
      EXPECT_TRUE(values_equal(simple->value, c.expected));
    } else if (c.id != Id::Custom) {
      auto simple = parse_simple_value(c.bytes, c.id);
      ASSERT_TRUE(simple);
      EXPECT_TRUE(values_equal(simple->value, c.expected));
    }
  }
}

TEST(TypedValueTest, FixedWidthValuesLeaveTheRest) {
  const B bytes = {0, 0, 0, 7, 0xAA};
  auto r = parse_typed_value(bytes, Id::Int);
  ASSERT_TRUE(r);
  EXPECT_TRUE(values_equal(r->value, Value::integer(7)));
  // The size is asserted first because the next line indexes rest.
  ASSERT_EQ(r->rest.size(), 1u);
  EXPECT_EQ(r->rest[0], 0xAA);
}

TEST(TypedValueTest, BooleanIsTrueForAnyNonZeroByte) {
  // This case cannot go in the round-trip table: encode writes true as 0x01, not as the 0x02 read
  // here.
  auto r = parse_simple_value(B{0x02}, Id::Boolean);
  ASSERT_TRUE(r);
  EXPECT_TRUE(values_equal(r->value, Value::boolean(true)));
}

TEST(TypedValueTest, FloatBitPatternsSurvive) {
  const B nan_bytes = {0x7F, 0xC0, 0x00, 0x00};
  auto r = parse_simple_value(nan_bytes, Id::Float);
  ASSERT_TRUE(r);
  // NaN is not equal to itself, so the check uses isnan, and then the encoded bytes to show that
  // the exact pattern was kept.
  EXPECT_TRUE(std::isnan(r->value.get<Value::Kind::Float32>()));
  EXPECT_EQ(encode(r->value, Id::Float), nan_bytes);
}

TEST(TypedValueTest, CustomTakesAllBytesOnlyAsASimpleValue) {
  // As a typed value, 0x06 is the length 3, so the blob is the next three bytes and 0x64 is left
  // over. As a simple value, all five bytes are data, 0x06 included.
  const B bytes = {0x06, 0x61, 0x62, 0x63, 0x64};
  auto simple = parse_simple_value(bytes, Id::Custom);
  ASSERT_TRUE(simple);
  EXPECT_TRUE(values_equal(simple->value, Value::blob(bytes)));
  auto typed = parse_typed_value(bytes, Id::Custom);
  ASSERT_TRUE(typed);
  EXPECT_TRUE(values_equal(typed->value, Value::blob({0x61, 0x62, 0x63})));
  EXPECT_EQ(typed->rest.size(), 1u);
}

// One input that must fail, with the code and the position the decoder must report.
struct RefusalCase {
  const char* name;
  Id id;
  B bytes;
  ParseCode code;
  size_t at;  // offset of the failure
};

TEST(TypedValueTest, ShortAndMalformedInputIsRefused) {
  // Eof means that bytes ran out, Verify that the bytes present are not valid. The position is
  // where the failing part starts: a varint of declared length 4 with one byte left fails at 1,
  // after its length. An unknown tombstone type is reported just past its byte, at 9. The custom
  // length 0x03 decodes to -2, and the duration's months to 2^31, one more than a 32-bit signed
  // integer holds.
  const std::vector<RefusalCase> cases = {
      {"tinyint empty", Id::TinyInt, {}, ParseCode::Eof, 0},
      {"smallint short", Id::SmallInt, {0x01}, ParseCode::Eof, 0},
      {"int short", Id::Int, {0, 0, 1}, ParseCode::Eof, 0},
      {"bigint short", Id::BigInt, {0, 0, 0, 0, 0, 0, 1}, ParseCode::Eof, 0},
      {"double short", Id::Double, {0}, ParseCode::Eof, 0},
      {"uuid short", Id::Uuid, B(15, 0), ParseCode::Eof, 0},
      {"date short", Id::Date, {0x80, 0}, ParseCode::Eof, 0},
      {"decimal short", Id::Decimal, {0, 0, 2}, ParseCode::Eof, 0},
      {"text invalid utf8", Id::Text, {0x61, 0xFF}, ParseCode::Verify, 0},
      {"ascii truncated utf8", Id::Ascii, {0xE2, 0x82}, ParseCode::Verify, 0},
      {"custom negative length", Id::Custom, {0x03, 0x61, 0x62, 0x63}, ParseCode::Verify, 0},
      {"varint length beyond data", Id::Varint, {0x08, 0x01}, ParseCode::Eof, 1},
      {"inet no length", Id::Inet, {}, ParseCode::Eof, 0},
      {"duration months too big", Id::Duration, {0xF8, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, ParseCode::Verify, 0},
      {"duration truncated", Id::Duration, {0x02, 0x04}, ParseCode::Eof, 2},
      {"tombstone short", Id::Tombstone, {0, 0, 0}, ParseCode::Eof, 0},
      {"tombstone no type", Id::Tombstone, B(8, 0), ParseCode::Eof, 8},
      {"tombstone partition type", Id::Tombstone, {0, 0, 0, 0, 0, 0, 0, 0, 0x04}, ParseCode::Verify, 9},
      {"tombstone range without flag", Id::Tombstone, {0, 0, 0, 0, 0, 0, 0, 0, 0x02}, ParseCode::Eof, 9},
      {"tombstone ttl short", Id::Tombstone, {0, 0, 0, 0, 0, 0, 0, 0, 0x03, 1}, ParseCode::Eof, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_typed_value(c.bytes, c.id);
    ASSERT_FALSE(r);
    // Comparing names instead of codes makes a mismatch readable in the test output.
    EXPECT_EQ(parse_code_name(r.error().code), parse_code_name(c.code));
    // The error holds a pointer into the input, so it is compared with the address of the expected
    // offset in the same buffer.
    EXPECT_EQ(r.error().at, c.bytes.data() + c.at);
  }
}

TEST(TypedValueTest, FailuresBecomeCorruptionErrors) {
  const B bytes = {0, 0, 1};
  auto r = parse_typed_value(bytes, Id::Int);
  ASSERT_FALSE(r);
  // The offset in the message is worked out from the error's pointer, so the function needs the
  // very buffer that was parsed, still alive.
  const Error e = typed_value_error(r.error(), bytes);
  EXPECT_EQ(e.kind(), ErrorKind::Corruption);
  EXPECT_EQ(e.message(), "malformed value (Eof) at offset 0 of 3 bytes");
}

}  // namespace
}  // namespace hx
