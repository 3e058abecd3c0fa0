// Log record payloads: every shape round-trips through the encoder, the
// tagged shape reads only what it wrote, and the hand-built fixtures pin the
// byte layout independently of the encoder.
#include "mutation/wal_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mutation/allocation_probe.h"
#include "mutation/wal_test_support.h"
#include "types/json_value.h"

namespace hx {
namespace {

using test::LeBytes;
using test::describe;

// Ordered from newest to oldest. A new shape has to be added here to be covered by the round-trip
// test.
constexpr WalShape kAllShapes[] = {WalShape::Tagged,          WalShape::UntaggedMutation,
                                   WalShape::PreCellWriteTimestamps, WalShape::PreRowTombstone,
                                   WalShape::LegacyWithLdt,   WalShape::Legacy};

// Encodes, decodes and encodes again, for a mutation that fills many fields and one that fills
// few. Comparing the descriptions shows that no content was lost, and comparing the bytes shows
// that the second encoding is identical.
TEST(WalPayloadTest, EveryShapeRoundTrips) {
  for (const Mutation& source : {test::rich_mutation(), test::minimal_mutation()}) {
    for (const WalShape shape : kAllShapes) {
      SCOPED_TRACE(std::string(wal_shape_name(shape)));
      // The encoder refuses a mutation holding something the shape cannot carry, so the source is
      // fitted first and the fitted copy is what the decoded record is compared with.
      const Mutation m = test::fit_to_shape(source, shape);
      auto bytes = encode_wal_record(m, shape);
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      auto decoded = decode_wal_record(*bytes);
      ASSERT_TRUE(decoded) << decoded.error().to_string();
      // Without a DeleteColumn the two nine-element shapes write the same
      // bytes, and the newer one is tried first.
      const bool same_as_newer = shape == WalShape::LegacyWithLdt &&
                                 encode_wal_record(m, WalShape::PreRowTombstone).value() == *bytes;
      // The decoder can only report the first shape that reads the bytes, so the expectation moves
      // to PreRowTombstone when both shapes produce them.
      EXPECT_EQ(decoded->shape, same_as_newer ? WalShape::PreRowTombstone : shape);
      EXPECT_EQ(describe(decoded->mutation), describe(m));
      auto again = encode_wal_record(decoded->mutation, shape);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *bytes);
    }
  }
}

// Ordinary equality would not do here: NaN is unequal to itself, and -0.0 equals 0.0. The test
// asks for the NaN and sign properties instead, then compares the encoded bytes.
TEST(WalPayloadTest, FloatsKeepTheirBits) {
  Mutation m = test::minimal_mutation();
  m.operations.push_back({CellOperation::Write{"nan", Value::float64(std::numeric_limits<double>::quiet_NaN())}});
  m.operations.push_back({CellOperation::Write{"neg0", Value::float32(-0.0f)}});
  auto bytes = encode_wal_record(m);
  ASSERT_TRUE(bytes);
  auto decoded = decode_wal_record(*bytes);
  ASSERT_TRUE(decoded);
  const auto& ops = decoded->mutation.operations;
  EXPECT_TRUE(std::isnan(std::get<CellOperation::Write>(ops[0].op).value.get<Value::Kind::Float>()));
  EXPECT_TRUE(std::signbit(std::get<CellOperation::Write>(ops[1].op).value.get<Value::Kind::Float32>()));
  // Catches a changed NaN bit pattern, which isnan alone would let through.
  EXPECT_EQ(*encode_wal_record(decoded->mutation), *bytes);
}

// The layout, byte by byte, from hand-built records.
TEST(WalPayloadTest, HandBuiltTaggedRecordDecodes) {
  // Written field by field without the encoder, so a layout mistake shared by encoder and decoder
  // would still show.
  LeBytes b;
  b.tag();
  // Covers everything up to and including the write time, so what follows starts at element 5.
  test::minimal_head(b);
  b.u8(0);        // 5 ttl
  b.u8(0);        // 6 partition deletion
  b.u64(0);       // 7 range tombstones
  b.u8(0);        // 8 local deletion time
  b.u8(0);        // 9 row tombstone
  b.u8(0);        // 10 column write timestamps
  auto decoded = decode_wal_record(b.bytes());
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->shape, WalShape::Tagged);
  EXPECT_EQ(describe(decoded->mutation), describe(test::minimal_mutation()));
  // The same bytes are checked in the other direction: the encoder must produce exactly the
  // hand-built record.
  EXPECT_EQ(*encode_wal_record(test::minimal_mutation()), b.bytes());
}

TEST(WalPayloadTest, AbsentColumnTimestampsEndTheRecordWithOneZeroTag) {
  for (const WalShape shape : {WalShape::Tagged, WalShape::UntaggedMutation}) {
    SCOPED_TRACE(std::string(wal_shape_name(shape)));
    const Mutation with_map = test::fit_to_shape(test::rich_mutation(), shape);
    Mutation without = with_map;
    // The two mutations now differ only in the timestamp map. Its presence byte is written either
    // way, 1 or 0, and cancels out of the size difference, which leaves 8 + 18 + 18 + 21 = 65
    // bytes.
    without.column_write_timestamps.reset();
    auto with_bytes = encode_wal_record(with_map, shape);
    auto without_bytes = encode_wal_record(without, shape);
    ASSERT_TRUE(with_bytes && without_bytes);
    EXPECT_EQ(without_bytes->back(), 0);
    // The map: count, then per entry the name (length and bytes) and the
    // time: "c1", "c2" and the five bytes of "\u00e9t\u00e9".
    EXPECT_EQ(with_bytes->size() - without_bytes->size(), 8 + (8 + 2 + 8) + (8 + 2 + 8) + (8 + 5 + 8));
  }
}

TEST(WalPayloadTest, UuidIsSixteenBytesWithoutLengthAndDecimalIsScaleThenBytes) {
  LeBytes b;
  b.tag();
  b.text("ks").text("t");
  // One key entry: the count, the name, value kind 2 for an integer, and the four-byte value.
  b.u64(1).text("id").u32(2).i32(1);
  b.u8(0);
  b.u64(2);
  // Operation 0 is a Write: column name, kind 11, then the sixteen bytes directly. A length in
  // front of them would shift all that follows.
  b.u32(0).text("u").u32(11).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // Kind 13 is a decimal: a signed four-byte scale, an eight-byte length, then the unscaled bytes.
  b.u32(0).text("d").u32(13).i32(-3).u64(2).raw({0x01, 0xFF});
  // The write time, then 13 zero bytes: five absent optionals of one byte each and the eight-byte
  // range tombstone count between them.
  b.i64(1000).u8(0).u8(0).u64(0).u8(0).u8(0).u8(0);
  auto decoded = decode_wal_record(b.bytes());
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const auto& ops = decoded->mutation.operations;
  ASSERT_EQ(ops.size(), 2u);
  const Uuid expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(std::get<CellOperation::Write>(ops[0].op).value.get<Value::Kind::Uuid>(), expected);
  const DecimalValue& d = std::get<CellOperation::Write>(ops[1].op).value.get<Value::Kind::Decimal>();
  EXPECT_EQ(d.scale, -3);
  EXPECT_EQ(d.unscaled, (Bytes{0x01, 0xFF}));
}

// A record of the oldest shape: eight elements, a DeleteColumn without time.
LeBytes legacy_record() {
  LeBytes r;
  r.text("ks").text("t").u64(1).text("id").u32(2).i32(1).u8(0);
  // Operation 2 carries just the column name here, and operation 3 has no bytes of its own.
  r.u64(2).u32(2).text("gone").u32(3);  // DeleteColumn("gone"), DeleteRow
  r.i64(1000);
  r.u8(1).u32(60);   // ttl 60
  r.u8(0);           // partition deletion
  r.u64(0);          // range tombstones
  // The record stops after the range tombstones. A shape that expects a local deletion time next
  // finds no byte for it.
  return r;
}

// Reaching Legacy means that the newer shapes were tried and rejected. The fields this shape has
// no room for must come back absent, not as zeros.
TEST(WalPayloadTest, LegacyRecordDecodesThroughTheLastShape) {
  auto decoded = decode_wal_record(legacy_record().bytes());
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->shape, WalShape::Legacy);
  const Mutation& m = decoded->mutation;
  EXPECT_FALSE(m.local_deletion_time);
  EXPECT_FALSE(m.row_tombstone);
  EXPECT_FALSE(m.column_write_timestamps);
  EXPECT_EQ(m.ttl, std::optional<std::uint32_t>(60));
  EXPECT_FALSE(m.local_expiration_time) << "an old record never knew its expiry";
  ASSERT_EQ(m.operations.size(), 2u);
  const auto& d = std::get<CellOperation::DeleteColumn>(m.operations[0].op);
  EXPECT_EQ(d.column, "gone");
  EXPECT_FALSE(d.local_deletion_time);
  EXPECT_TRUE(std::holds_alternative<CellOperation::DeleteRow>(m.operations[1].op));
}

TEST(WalPayloadTest, NineElementRecordIsTriedAsPreRowTombstoneFirst) {
  // Both nine-element shapes read this record (no DeleteColumn in it): the
  // newer one is the record's.
  Mutation m = test::fit_to_shape(test::minimal_mutation(), WalShape::PreRowTombstone);
  // A value in the ninth element shows that it is read back and not merely skipped.
  m.local_deletion_time = 77;
  auto bytes = encode_wal_record(m, WalShape::PreRowTombstone);
  ASSERT_TRUE(bytes);
  auto decoded = decode_wal_record(*bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->shape, WalShape::PreRowTombstone);
  EXPECT_EQ(decoded->mutation.local_deletion_time, std::optional<std::uint32_t>(77));
}

// The untagged decoder folds repeated names into one map entry, while a tagged record with the
// same repetition is refused as out of order.
TEST(WalPayloadTest, UntaggedColumnTimestampsKeepTheLaterOfARepeatedName) {
  LeBytes b;
  test::minimal_head(b);
  // The absent elements 5 to 9: TTL, partition deletion, range tombstones, local deletion time and
  // row tombstone.
  b.u8(0).u8(0).u64(0).u8(0).u8(0);
  // The map is present with two entries, both named "c", with times 1 and 2. The result must be 2.
  b.u8(1).u64(2).text("c").i64(1).text("c").i64(2);
  auto decoded = decode_wal_record(b.bytes());
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->shape, WalShape::UntaggedMutation);
  EXPECT_EQ(decoded->mutation.column_write_timestamps->at("c"), 2);
}

// Hand-built payloads that must not decode, and what the error says.
struct BadCase {
  std::string name;
  std::vector<std::uint8_t> payload;
  // Searched for anywhere in the message, since the error also names the record and an offset.
  std::string message_part;
};

// Gives a valid tagged head followed by the caller's bytes from element 5 on, for damage behind
// the write time.
std::vector<std::uint8_t> tagged_with_tail(std::vector<std::uint8_t> tail_after_head) {
  LeBytes b;
  b.tag();
  test::minimal_head(b);
  return b.raw(std::move(tail_after_head)).bytes();
}

// Gives a tagged record holding the caller's single operation, with valid bytes before and after
// it, so that the operation is what the decoder stops at.
std::vector<std::uint8_t> tagged_with_operation(std::vector<std::uint8_t> op) {
  LeBytes b;
  b.tag().text("ks").text("t").u64(1).text("id").u32(2).i32(1).u8(0).u64(1).raw(std::move(op));
  b.i64(1000).u8(0).u8(0).u64(0).u8(0).u8(0).u8(0);
  return b.bytes();
}

// Each case breaks one rule and keeps the bytes before the break valid. A failure earlier in the
// payload would give another message and hide the check the case is meant for.
std::vector<BadCase> bad_cases() {
  const std::vector<std::uint8_t> tail(13, 0);  // elements 5-10 absent, no range tombstones
  std::vector<BadCase> cases;
  {
    auto p = tagged_with_tail(tail);
    // The record was complete without this byte. A tagged record must use up its payload exactly.
    p.push_back(0);
    cases.push_back({"trailing byte after a tagged record", p, "1 bytes after the last element"});
  }
  {
    LeBytes b;
    // Thirteen zeros would complete the newest untagged shape, so three zeros and 0xAB are left
    // over. The older shapes end sooner and leave even more.
    test::minimal_head(b).raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB});
    cases.push_back({"trailing byte after an untagged record", b.bytes(), "no record shape reads"});
  }
  {
    LeBytes b;
    // The version follows the four letters of the tag, hence offset 4 in the message.
    b.tag(2);
    test::minimal_head(b).raw(tail);
    cases.push_back({"unknown version", b.bytes(), "unknown record version 2 at offset 4"});
  }
  {
    LeBytes b;
    // Nothing follows the tag, so the version has to be rejected before any element is read.
    b.tag(0);
    cases.push_back({"version 0", b.bytes(), "unknown record version 0"});
  }
  // The tag is eight bytes long: four letters and a four-byte version, of which one byte is here.
  cases.push_back({"tag cut short", {'H', 'X', 'W', 'L', 1}, "truncated"});
  {
    LeBytes b;
    // The length of 2 is honest, but neither 0xFF nor 0xFE can occur in UTF-8.
    b.tag().text("ks").u64(2).raw({0xFF, 0xFE});
    cases.push_back({"text that is not UTF-8", b.bytes(), "not UTF-8"});
  }
  {
    LeBytes b;
    // A key entry takes at least 12 bytes, eight for the length of its name and four for the kind
    // of its value. The count can therefore be refused from the bytes that remain, before space is
    // reserved for 2^40 entries.
    b.tag().text("ks").text("t").u64(std::uint64_t{1} << 40);
    cases.push_back({"partition key count of 2^40", b.bytes(), "key entries need at least 12 bytes each"});
  }
  {
    LeBytes b;
    // Added to the current offset, this length would wrap around to a small number, so it has to
    // be compared with the bytes that remain.
    b.tag().text("ks").u64(~std::uint64_t{0});
    cases.push_back({"text length of 2^64-1", b.bytes(), "text of 18446744073709551615 bytes runs past the end"});
  }
  cases.push_back({"cell operation index 6", tagged_with_operation(LeBytes().u32(6).bytes()),
                   "cell operation index 6 is above 5"});
  {
    LeBytes b;
    // Several untagged shapes are tried and each can fail, so the message reports the one that got
    // furthest.
    b.text("ks").text("t").u64(1).text("id").u32(2).i32(1).u8(0).u64(1).u32(6);
    b.i64(1000).raw(std::vector<std::uint8_t>(13, 0));
    cases.push_back({"cell operation index 6 in an untagged record", b.bytes(),
                     "UntaggedMutation reads furthest: cell operation index 6 is above 5"});
  }
  cases.push_back({"value kind 27", tagged_with_operation(LeBytes().u32(0).text("c").u32(27).bytes()),
                   "value kind index 27 is above 26"});
  // Kind 15 lies within the known range, yet it is refused because the log has no form for it.
  cases.push_back({"Json value", tagged_with_operation(LeBytes().u32(0).text("c").u32(15).bytes()),
                   "a Json value has no log encoding"});
  // Taking 2 as true would let two different byte strings decode to the same record, and the value
  // would be written back as 1.
  cases.push_back({"bool byte 2", tagged_with_operation(LeBytes().u32(0).text("c").u32(1).u8(2).bytes()),
                   "bool byte 2 is neither 0 nor 1"});
  // Kind 25 is a tombstone: a time of eight bytes, then its type, for which 0 to 4 are valid.
  cases.push_back({"tombstone type 5",
                   tagged_with_operation(LeBytes().u32(0).text("c").u32(25).i64(1).u32(5).bytes()),
                   "tombstone type index 5 is above 4"});
  {
    LeBytes b;
    b.tag();
    // A range tombstone whose start bound is index 4, with the bytes a
    // tombstone needs after it.
    test::minimal_head(b).u8(0).u8(0).u64(1).u32(4).raw(std::vector<std::uint8_t>(16, 0));
    cases.push_back({"range bound index 4", b.bytes(), "range bound index 4 is above 3"});
  }
  cases.push_back({"optional tag 2", tagged_with_tail({2}), "optional tag byte 2 is neither 0 nor 1"});
  {
    LeBytes op;
    op.u32(0).text("c");
    // 64 Frozen wrappers and the null inside them make 65 levels, one more than the limit.
    for (int i = 0; i < kMaxWalValueNesting; ++i) op.u32(24);  // Frozen(Frozen(...))
    op.u32(0);
    cases.push_back({"value nested 65 deep", tagged_with_operation(op.bytes()), "nested deeper than 64"});
  }
  {
    // A million nested frozen values: a decoder without a depth bound runs
    // out of stack long before the data ends.
    LeBytes op;
    op.u32(0).text("c");
    // Each level has its four real bytes, about 4 MB in all, so the checks of counts against
    // remaining bytes do not stop this payload.
    for (int i = 0; i < 1'000'000; ++i) op.u32(24);
    cases.push_back({"value nested a million deep", tagged_with_operation(op.bytes()), "nested deeper than 64"});
  }
  // What a tagged record never holds.
  {
    // A present TTL of 0 with expiry 100, then 12 zero bytes for the remaining elements: the usual
    // 13 less the TTL's own presence byte.
    auto t = LeBytes().u8(1).u32(0).u32(100).raw(std::vector<std::uint8_t>(12, 0)).bytes();
    cases.push_back({"tagged ttl of 0", tagged_with_tail(t), "TTL of 0"});
  }
  {
    // 630720001, the first TTL over the limit, with an expiry beside it so that only the TTL is
    // wrong.
    auto t = LeBytes().u8(1).u32(kMaxTtlSeconds + 1).u32(1).raw(std::vector<std::uint8_t>(12, 0)).bytes();
    cases.push_back({"tagged ttl above the maximum", tagged_with_tail(t), "above the maximum 630720000"});
  }
  {
    // 0xFFFFFFFE is 4294967294, one past the latest expiration time. The TTL of 10 is valid in
    // itself.
    auto t = LeBytes().u8(1).u32(10).u32(0xFFFFFFFEu).raw(std::vector<std::uint8_t>(12, 0)).bytes();
    cases.push_back({"tagged expiry past the latest time", tagged_with_tail(t), "after the latest expiration time"});
  }
  // Operation 4 writes one element of a collection: column, path, optional value, write time,
  // optional TTL, optional local time and the deleted flag. Here the flag is 1 while the local
  // time is absent.
  cases.push_back({"deleted element without a deletion time",
                   tagged_with_operation(
                       LeBytes().u32(4).text("s").u64(1).u8('x').u8(0).i64(5).u8(0).u8(0).u8(1).bytes()),
                   "is deleted without a local deletion time"});
  {
    // Twelve zeros stand for the absent elements 5 to 9, then comes a map with "b" before "a".
    // Names in a tagged record must ascend, so that one map has one encoding.
    auto t = LeBytes().raw(std::vector<std::uint8_t>(12, 0)).u8(1).u64(2).text("b").i64(1).text("a").i64(2).bytes();
    cases.push_back({"tagged column timestamps out of order", tagged_with_tail(t), "'a' is out of order"});
  }
  {
    // The order is strict: a name equal to the one before it fails the same check.
    auto t = LeBytes().raw(std::vector<std::uint8_t>(12, 0)).u8(1).u64(2).text("a").i64(1).text("a").i64(2).bytes();
    cases.push_back({"tagged column timestamps repeated", tagged_with_tail(t), "'a' is out of order"});
  }
  cases.push_back({"empty payload", {}, "no record shape reads"});
  return cases;
}

TEST(WalPayloadTest, PayloadsThatDoNotDecode) {
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.name);
    // Declared outside the inner block so that the result outlives the watch and can be examined
    // after it.
    std::optional<Result<DecodedWalRecord>> result;
    {
      // The watch has to end before the checks on the result, whose own strings would otherwise be
      // counted too.
      test::AllocationWatch watch;
      result.emplace(decode_wal_record(c.payload));
      // Counts and lengths are checked against the bytes before anything is
      // sized by them; the rest is the error's text.
      EXPECT_LE(watch.largest(), c.payload.size() + 512);
    }
    const auto& decoded = *result;
    ASSERT_FALSE(decoded);
    // Damaged bytes are reported as Corruption, unlike the InvalidInput the encoder returns for a
    // mutation it cannot write.
    EXPECT_EQ(decoded.error().kind(), ErrorKind::Corruption);
    EXPECT_NE(decoded.error().message().find(c.message_part), std::string::npos) << decoded.error().message();
  }
}

TEST(WalPayloadTest, ErrorNamesTheRecordAndTheAbsoluteOffset) {
  auto payload = tagged_with_operation(LeBytes().u32(6).bytes());
  // The operation index follows the tag (8), keyspace and table (10, 9),
  // the key (count 8, name 10, kind 4, value 4), the clustering tag (1) and
  // the operation count (8).
  const std::uint64_t index_at = 8 + 10 + 9 + 26 + 1 + 8;
  // The second argument is only text for the message. The third is the position of the payload's
  // first byte, to which the decoder adds its own offsets.
  auto decoded = decode_wal_record(payload, "commitlog.wal record at offset 4096", 4104);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(),
            fmt::format("commitlog.wal record at offset 4096: cell operation index 6 is above 5 at offset {}",
                        4104 + index_at));
}

// The encoder enforces the rules the tagged decoder checks. A mutation accepted here against those
// rules would become a log record that fails when it is read back.
TEST(WalPayloadTest, TaggedEncoderRefusesWhatCouldNotBeReadBack) {
  struct Case {
    std::string name;
    // Applied to a fresh minimal mutation, which encodes without error, so the edit alone causes
    // the refusal.
    std::function<void(Mutation&)> edit;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"Json value",
       [](Mutation& m) { m.operations.push_back({CellOperation::Write{"j", Value::json(JsonValue(1))}}); },
       "a Json value has no log encoding"},
      {"Json inside a list",
       [](Mutation& m) {
         // Puts the Json value one level down and in the partition key, so the check has to
         // descend into lists and cover more than the operations.
         m.partition_key.values.push_back({"k", Value::list({Value::json(JsonValue::array())})});
       },
       "a Json value has no log encoding"},
      {"ttl without expiry", [](Mutation& m) { m.ttl = 10; }, "has a TTL without the time it expires"},
      {"expiry without ttl", [](Mutation& m) { m.local_expiration_time = 10; }, "expiration time without a TTL"},
      {"ttl of 0",
       [](Mutation& m) {
         m.ttl = 0;
         // An expiry is set as well. Without it the missing time would be a second fault beside
         // the TTL of 0.
         m.local_expiration_time = 5;
       },
       "TTL of 0"},
      {"ttl above the maximum",
       [](Mutation& m) {
         m.ttl = kMaxTtlSeconds + 1;
         m.local_expiration_time = 5;
       },
       "above the maximum"},
      {"WriteWithTtl without expiry",
       [](Mutation& m) {
         // An operation carries its own TTL and expiry, which must come as a pair just like the
         // mutation's. The message names the column to tell the two apart.
         m.operations.push_back({CellOperation::WriteWithTtl{"c", Value::integer(1), 5, std::nullopt}});
       },
       "WriteWithTtl of 'c') has a TTL without the time it expires"},
      {"expiring element without its time",
       [](Mutation& m) {
         m.operations.push_back(
             {CellOperation::WriteComplexElement{"s", {1}, Value::integer(1), 1, 30, std::nullopt, false}});
       },
       "element of 's') has a TTL without the time it expires"},
      {"deleted element without its time",
       [](Mutation& m) {
         // An element with no value, no TTL and the deleted flag set, but without the local time a
         // deletion needs.
         m.operations.push_back(
             {CellOperation::WriteComplexElement{"s", {1}, std::nullopt, 1, std::nullopt, std::nullopt, true}});
       },
       "is deleted without a local deletion time"},
      {"value nested too deep",
       [](Mutation& m) {
         Value v = Value::null();
         // Wraps the null 64 times, which gives 65 levels. The decoder refuses the same depth.
         for (int i = 0; i < kMaxWalValueNesting; ++i) v = Value::frozen(std::move(v));
         m.operations.push_back({CellOperation::Write{"deep", std::move(v)}});
       },
       "nested deeper than 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mutation m = test::minimal_mutation();
    c.edit(m);
    auto bytes = encode_wal_record(m);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), ErrorKind::InvalidInput);
    EXPECT_NE(bytes.error().message().find(c.message_part), std::string::npos) << bytes.error().message();
  }
}

TEST(WalPayloadTest, DeepestAcceptedValueRoundTrips) {
  Value v = Value::null();
  // Starting at 1 gives 63 wrappers, and with the null that is 64 levels, exactly the limit.
  // Together with the refusals at 65 this fixes the boundary for both encoder and decoder.
  for (int i = 1; i < kMaxWalValueNesting; ++i) v = Value::frozen(std::move(v));
  Mutation m = test::minimal_mutation();
  m.operations.push_back({CellOperation::Write{"deep", v}});
  auto bytes = encode_wal_record(m);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  auto decoded = decode_wal_record(*bytes);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(describe(decoded->mutation), describe(m));
}

// An older shape has no room for newer fields, and leaving them out silently would lose data, so
// the encoder has to fail. Presence alone is enough: an empty column timestamp map is refused for
// PreCellWriteTimestamps.
TEST(WalPayloadTest, UntaggedEncoderRefusesWhatTheShapeLacks) {
  struct Case {
    WalShape shape;
    std::function<void(Mutation&)> edit;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {WalShape::UntaggedMutation, [](Mutation& m) {
         // A valid pair of TTL and expiry, which the tagged shape accepts. The untagged shape
         // stores only the TTL, so the expiry would be lost.
         m.ttl = 5;
         m.local_expiration_time = 9;
       },
       "cannot carry the mutation's expiration time"},
      {WalShape::UntaggedMutation,
       [](Mutation& m) { m.operations.push_back({CellOperation::WriteWithTtl{"c", Value::integer(1), 5, 9}}); },
       "cannot carry the expiration time of 'c'"},
      {WalShape::UntaggedMutation,
       [](Mutation& m) { m.operations.push_back({CellOperation::Write{"j", Value::json(JsonValue(1))}}); },
       "a Json value has no log encoding"},
      {WalShape::PreCellWriteTimestamps, [](Mutation& m) { m.column_write_timestamps.emplace(); },
       "no column write timestamps"},
      {WalShape::PreRowTombstone, [](Mutation& m) { m.row_tombstone = MutationDeletion{1, 1}; }, "no row tombstone"},
      {WalShape::LegacyWithLdt,
       [](Mutation& m) { m.operations.push_back({CellOperation::DeleteColumn{"d", 5}}); },
       "cannot carry the deletion time of 'd'"},
      {WalShape::Legacy, [](Mutation& m) { m.local_deletion_time = 5; }, "no local deletion time"},
  };
  for (const Case& c : cases) {
    // Three cases share the shape UntaggedMutation, so the expected message is added to tell them
    // apart.
    SCOPED_TRACE(std::string(wal_shape_name(c.shape)) + ": " + c.message_part);
    Mutation m = test::minimal_mutation();
    c.edit(m);
    auto bytes = encode_wal_record(m, c.shape);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), ErrorKind::InvalidInput);
    EXPECT_NE(bytes.error().message().find(c.message_part), std::string::npos) << bytes.error().message();
  }
}

TEST(WalPayloadTest, TaggedAndUntaggedRecordsNeverReadEachOther) {
  // A tagged record with its tag removed is an untagged current-shape record
  // only if the shapes agree: they differ in element 5 and WriteWithTtl, so
  // with a TTL present it reads as nothing.
  auto tagged = encode_wal_record(test::rich_mutation());
  ASSERT_TRUE(tagged);
  // Drops the eight tag bytes and leaves the elements untouched, so the decoder has to try the
  // payload as untagged.
  const std::vector<std::uint8_t> stripped(tagged->begin() + 8, tagged->end());
  EXPECT_FALSE(decode_wal_record(stripped));
  // And an untagged record starts with its keyspace length, never the tag.
  auto untagged = encode_wal_record(test::fit_to_shape(test::rich_mutation(), WalShape::UntaggedMutation),
                                    WalShape::UntaggedMutation);
  // To be taken for a tag, the eight-byte little-endian keyspace length would have to be
  // 0x14C575848, a name of more than 4 GiB.
  ASSERT_TRUE(untagged);
  auto decoded = decode_wal_record(*untagged);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->shape, WalShape::UntaggedMutation);
}

}  // namespace
}  // namespace hx
