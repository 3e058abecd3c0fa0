// The mutation model's own operations: the partition key bytes that key the
// memtable, and the expiry fixed when a write is made.
#include "mutation/mutation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx {
namespace {

// Builds a mutation around the given key values. The key tests vary only those values and hand the
// schema's columns to partition_key_bytes themselves, so the keyspace and table names are mere
// fillers.
Mutation with_key(std::vector<std::pair<std::string, Value>> values) {
  Mutation m;
  m.keyspace = "ks";
  m.table = "t";
  m.partition_key.values = std::move(values);
  return m;
}

// Pins the key encoding by its bytes. A single column gives its value's bytes with no framing.
// With several columns, each component is a two-byte big-endian length, the bytes and a closing
// zero.
TEST(MutationTest, PartitionKeyBytes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Value>> key;
    std::vector<KeyColumn> columns;
    Bytes expected;
  };
  // For int 1 and text "a" the framed key is 00 04, 00 00 00 01, 00, then 00 01, 61, 00. A null
  // component keeps its frame with length 0, giving 00 00 00, so later components stay in place.
  // The last number of a column is its position, which decides the order even when the list is
  // shuffled. Day 0 encodes as 80 00 00 00, so dates before it sort lower as unsigned bytes.
  const std::vector<Case> cases = {
      {"one int column: the bytes alone", {{"id", Value::integer(1)}}, {{"id", "int", 0}}, {0, 0, 0, 1}},
      {"int and text", {{"a", Value::integer(1)}, {"b", Value::text("a")}}, {{"a", "int", 0}, {"b", "text", 1}},
       {0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x61, 0x00}},
      {"columns taken by position, not list order", {{"a", Value::integer(1)}, {"b", Value::text("a")}},
       {{"b", "text", 1}, {"a", "int", 0}}, {0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x61, 0x00}},
      {"names are not compared", {{"x", Value::integer(7)}}, {{"id", "int", 0}}, {0, 0, 0, 7}},
      {"null alone is empty", {{"id", Value::null()}}, {{"id", "bigint", 0}}, {}},
      {"null in a composite key", {{"a", Value::null()}, {"b", Value::integer(2)}}, {{"a", "text", 0}, {"b", "int", 1}},
       {0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00}},
      {"time column", {{"t", Value::time(5)}}, {{"t", "time", 0}}, {0, 0, 0, 0, 0, 0, 0, 5}},
      {"date column", {{"d", Value::date(0)}}, {{"d", "date", 0}}, {0x80, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = with_key(c.key).partition_key_bytes(c.columns);
    // Must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(*bytes, c.expected);
  }
}

// The component length is written in two bytes, so 65535 is the largest it can state.
TEST(MutationTest, PartitionKeyComponentOfExactly65535BytesIsTheLimit) {
  const std::vector<KeyColumn> columns = {{"a", "blob", 0}, {"b", "int", 1}};
  auto fits = with_key({{"a", Value::blob(Bytes(65535, 7))}, {"b", Value::integer(1)}}).partition_key_bytes(columns);
  ASSERT_TRUE(fits) << fits.error().to_string();
  // Length, blob and zero byte, then the same for the four-byte int: 65545 bytes in all.
  EXPECT_EQ(fits->size(), 2 + 65535 + 1 + 2 + 4 + 1);
  // One byte more would need the length 0x10000, which two bytes would cut to 0, so the key has to
  // be refused.
  auto over = with_key({{"a", Value::blob(Bytes(65536, 7))}, {"b", Value::integer(1)}}).partition_key_bytes(columns);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "Invalid input: Partition key component too large: 65536 bytes");
}

TEST(MutationTest, PartitionKeyBytesFailures) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Value>> key;
    std::vector<KeyColumn> columns;
    // Only the start of the message is compared, so its later wording is left open.
    std::string message_start;
  };
  // An empty key has its own message, not a count mismatch of 1 against 0. Past the count check,
  // each value's kind must fit its column's type: a bigint is refused for a time column although
  // both encode to eight bytes.
  const std::vector<Case> cases = {
      {"empty key", {}, {{"id", "int", 0}}, "Empty partition key"},
      {"two values, one column", {{"a", Value::integer(1)}, {"b", Value::integer(2)}}, {{"id", "int", 0}},
       "Partition key column count mismatch: expected 1, got 2"},
      // Named by the column and its type as the schema writes it, the value
      // in CQL words.
      {"bigint for a time column", {{"t", Value::bigint(5)}}, {{"t", "time", 0}},
       "partition key column t of type time is given the bigint value 5"},
      {"text for an int column", {{"t", Value::text("a")}}, {{"t", "int", 0}},
       "partition key column t of type int is given the text value 'a'"},
      {"a list is never a key", {{"k", Value::list({})}}, {{"k", "frozen<list<int>>", 0}},
       "partition key column k of type frozen<list<int>> is not written: a collection, tuple or user type value in a "
       "partition key is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = with_key(c.key).partition_key_bytes(c.columns);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), ErrorKind::InvalidInput);
    EXPECT_TRUE(bytes.error().message().starts_with(c.message_start)) << bytes.error().message();
  }
}

// Checks expiry_for_write at both ends of its two limits: the TTL itself and the expiration time
// it leads to.
TEST(MutationTest, ExpiryIsFixedWhenTheWriteIsMade) {
  constexpr std::uint32_t kNow = 1'735'689'600;  // 2025-01-01
  struct Case {
    // Signed and 64 bits wide, so that a negative TTL and one above the maximum reach the check
    // unchanged.
    std::int64_t ttl;
    std::uint32_t now;
    std::optional<CellExpiry> expected;
    std::string error;  // empty: no error
  };
  // A TTL of 0 succeeds with no expiry, which is not an error. The largest TTL gives 1735689600 +
  // 630720000 = 2366409600, which fits only an unsigned 32-bit time. The latest time is
  // 4294967293: written ten seconds before it, a TTL of 10 lands exactly on it and is accepted,
  // while 11 passes it by one and is refused.
  const std::vector<Case> cases = {
      {0, kNow, std::nullopt, ""},
      {1, kNow, CellExpiry{1, kNow + 1}, ""},
      {kMaxTtlSeconds, kNow, CellExpiry{kMaxTtlSeconds, kNow + kMaxTtlSeconds}, ""},
      {kMaxTtlSeconds + 1, kNow, std::nullopt, "ttl is too large. requested (630720001) maximum (630720000)"},
      {-1, kNow, std::nullopt, "A TTL must be greater or equal to 0, but was -1"},
      {10, kMaxLocalDeletionTime - 10, CellExpiry{10, kMaxLocalDeletionTime}, ""},
      {11, kMaxLocalDeletionTime - 10, std::nullopt, "ttl of 11 seconds written at 4294967283 exceeds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ttl);
    auto expiry = expiry_for_write(c.ttl, c.now);
    if (!c.error.empty()) {
      ASSERT_FALSE(expiry);
      EXPECT_EQ(expiry.error().kind(), ErrorKind::InvalidInput);
      EXPECT_TRUE(expiry.error().message().starts_with(c.error)) << expiry.error().message();
      // A failed result holds no expiry to compare.
      continue;
    }
    ASSERT_TRUE(expiry) << expiry.error().to_string();
    // The result has two layers: the outer one says whether the TTL was accepted, the inner one
    // whether the write expires. They must agree before the fields are read below.
    ASSERT_EQ(expiry->has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ((*expiry)->ttl, c.expected->ttl);
      EXPECT_EQ((*expiry)->local_expiration_time, c.expected->local_expiration_time);
    }
  }
}

}  // namespace
}  // namespace hx
