/*
 * Checks the in-memory write buffer by filling it and comparing what it reports with the rows put
 * in. Mutations enter through insert, or as encoded log records through insert_record, under a key
 * of token and bytes. sorted_partitions then lists the partitions in key order, and mutations
 * decodes one partition back into its rows. Next to the contents, the tests follow the running
 * totals: row count, byte count, lowest timestamp and the minima used for encoding. clear must
 * return these to their empty state.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/murmur3.h"
#include "mutation/wal_payload.h"
#include "write/memtable.h"
#include "write/mutation_size.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Memtable, KeyOrderIsTokenThenUnsignedBytes) {
  struct Case {
    const char* what;
    MemtableKey less;
    MemtableKey greater;
  };
  // Each pair differs in just one respect. 0x7F against 0x80 would come out reversed if bytes were
  // compared as signed values, since 0x80 would be -128.
  const std::vector<Case> cases = {
      {"negative token first", {-5, {9}}, {5, {1}}},
      {"same token: bytes", {3, {0x01, 0xFF}}, {3, {0x02}}},
      {"same token: unsigned bytes", {3, {0x7F}}, {3, {0x80}}},
      {"same token: prefix first", {3, {0x01}}, {3, {0x01, 0x00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.less < c.greater);
    // The reverse comparison is checked too, because a less-than that answered true both ways
    // would break any sorted container or sort.
    EXPECT_FALSE(c.greater < c.less);
  }
  // The empty key takes the lowest token instead of a hash, so it sorts ahead of other partitions.
  EXPECT_EQ(memtable_key({}).token, kMin);
  const Bytes k{0, 0, 0, 1};
  EXPECT_EQ(memtable_key(k).token, murmur3_token(k));
}

TEST(Memtable, GroupsByPartitionInArrivalOrder) {
  Memtable m;
  // A TTL of 0 on a cell of its own is nothing the log carries: that row is
  // kept as a mutation, the others as records.
  Mutation unlogged = test::row(1, 2, "kept");
  unlogged.operations[0].op = CellOperation::WriteWithTtl{"v", Value::text("kept"), 0, std::nullopt};
  m.insert(memtable_key({0, 0, 0, 1}), test::row(1, 1, "a"));
  m.insert(memtable_key({0, 0, 0, 1}), std::move(unlogged));
  m.insert(memtable_key({0, 0, 0, 1}), test::row(1, 0, "b"));
  m.insert(memtable_key({}), test::row(0, 0, "empty key"));
  // The token is set by hand to the maximum, so this partition must come last wherever the hashed
  // keys fall.
  m.insert(MemtableKey{kMax, {0xFF}}, test::row(2, 0, "max"));
  const Mutation record = test::row(3, 0, "record", 7);
  const Bytes record_key{0, 0, 0, 3};
  // The caller states the charge here: 11 bytes, whatever the record's real length. The mutation's
  // timestamp of 7 becomes the memtable's minimum.
  m.insert_record(memtable_token(record_key), record_key, *encode_wal_record(record), 11, record);
  EXPECT_EQ(m.row_count(), 6u);
  EXPECT_EQ(m.min_timestamp(), 7);
  const std::vector<Memtable::Partition> sorted = m.sorted_partitions();
  // Six rows make four partitions, since three of them share the key 0,0,0,1.
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted.front().token, kMin);
  EXPECT_TRUE(sorted.front().key.empty());
  EXPECT_EQ(sorted.back().token, kMax);
  EXPECT_EQ(Bytes(sorted.back().key.begin(), sorted.back().key.end()), Bytes{0xFF});
  // Starts at the 11 charged for the record. The loop leaves that partition out of the sum, and
  // the other rows add their estimated size, which is what insert charges when given no size.
  std::uint64_t sum = 11;
  std::vector<Mutation> decoded;
  for (const auto& p : sorted) {
    // The same vector serves every partition, so the exact sizes asserted below hold only if each
    // call replaces its contents instead of appending.
    ASSERT_TRUE(m.mutations(p, decoded));
    const std::vector<Mutation>* list = &decoded;
    const Bytes key(p.key.begin(), p.key.end());
    if (key == record_key) {
      ASSERT_EQ(list->size(), 1u);
      EXPECT_EQ(std::get<CellOperation::Write>((*list)[0].operations[0].op).value.get<Value::Kind::Text>(), "record");
      EXPECT_EQ((*list)[0].write_timestamp, 7);
      continue;
    }
    for (const Mutation& mu : *list) sum += estimate_mutation_size(mu);
    if (key != Bytes{0, 0, 0, 1}) continue;
    EXPECT_EQ(p.token, memtable_key({0, 0, 0, 1}).token);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(std::get<CellOperation::Write>((*list)[0].operations[0].op).value.get<Value::Kind::Text>(), "a");
    const auto& kept = std::get<CellOperation::WriteWithTtl>((*list)[1].operations[0].op);
    EXPECT_EQ(kept.value.get<Value::Kind::Text>(), "kept");
    EXPECT_EQ(kept.ttl, 0u);
    EXPECT_EQ(std::get<CellOperation::Write>((*list)[2].operations[0].op).value.get<Value::Kind::Text>(), "b");
    // A record gives back the mutation it was made of, byte for byte.
    EXPECT_EQ(*encode_wal_record((*list)[2]), *encode_wal_record(test::row(1, 0, "b")));
  }
  EXPECT_EQ(m.byte_count(), sum);
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.byte_count(), 0u);
  EXPECT_EQ(m.row_count(), 0u);
  EXPECT_FALSE(m.min_timestamp());
}

TEST(Memtable, EncodingMinimaGiveAnExpiryNotKeptTheFlushTime) {
  struct Case {
    const char* what;
    std::int32_t now;
    std::int32_t min_local_deletion_time;
  };
  Memtable m;
  // An expiring cell of an older log shape, which kept no expiry: it
  // expires the flush's time plus its TTL after.
  Mutation unkept = test::row(1, 1, "a", 5'000'000);
  unkept.operations[0].op = CellOperation::WriteWithTtl{"v", Value::text("a"), 100, std::nullopt};
  Mutation kept = test::row(1, 2, "b", 9'000'000);
  kept.operations[0].op = CellOperation::WriteWithTtl{"v", Value::text("b"), 50, 1'000};
  m.insert(memtable_key({0, 0, 0, 1}), std::move(unkept));
  m.insert(memtable_key({0, 0, 0, 1}), std::move(kept));
  const std::vector<Case> cases = {
      {"the kept expiry is earlier", 2'000, 1'000},
      {"the flush's time plus the TTL is earlier", 500, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At time 2,000 the unkept expiry is 2,000 + 100 = 2,100, so the kept 1,000 wins. At time 500
    // it is 600, which is earlier than 1,000. Timestamp and TTL minima do not depend on the time.
    const EncodingMinima minima = m.encoding_minima(c.now);
    EXPECT_EQ(minima.min_timestamp, 5'000'000);
    EXPECT_EQ(minima.min_ttl, 50);
    EXPECT_EQ(minima.min_local_deletion_time, c.min_local_deletion_time);
  }
  m.clear();
  // With no expiring cell left, the minimum is the type's largest value, which any real expiry
  // would lower.
  EXPECT_EQ(m.encoding_minima(500).min_local_deletion_time, std::numeric_limits<std::int32_t>::max());
}

// Rows of a quarter block and more get blocks of their own, whether one
// comes first, between small rows or last; every row reads back whole.
TEST(Memtable, LargeAndSmallRowsKeepTheirBytes) {
  const std::vector<std::vector<std::size_t>> orders = {
      {300 * 1024, 10, 20},
      {10, 300 * 1024, 20, 300 * 1024, 30},
      {10, 20, 300 * 1024},
  };
  for (const auto& sizes : orders) {
    Memtable m;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // Each row repeats a letter of its own, so bytes taken from a neighbour's place would show
      // up as a mismatch.
      m.insert(memtable_key({0, 0, 0, 1}), test::row(1, static_cast<std::int32_t>(i), std::string(sizes[i], 'a' + i)));
    }
    const std::vector<Memtable::Partition> sorted = m.sorted_partitions();
    ASSERT_EQ(sorted.size(), 1u);
    std::vector<Mutation> decoded;
    ASSERT_TRUE(m.mutations(sorted.front(), decoded));
    ASSERT_EQ(decoded.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(std::get<CellOperation::Write>(decoded[i].operations[0].op).value.get<Value::Kind::Text>(),
                std::string(sizes[i], 'a' + i))
          << "row " << i;
    }
  }
}

TEST(Memtable, ByteCountSaturates) {
  Memtable m;
  // The first charge leaves room for one more byte, so adding 5 must stop at the ceiling. A sum
  // that wrapped round would make a full memtable look almost empty. The third insert checks that
  // the ceiling holds once reached.
  m.insert(memtable_key({1}), test::row(1, 1, "a"), kUnboundedSize - 1);
  m.insert(memtable_key({1}), test::row(1, 1, "a"), 5);
  EXPECT_EQ(m.byte_count(), kUnboundedSize);
  m.insert(memtable_key({1}), test::row(1, 1, "a"), 5);
  EXPECT_EQ(m.byte_count(), kUnboundedSize);
}

}  // namespace
}  // namespace hx::write
