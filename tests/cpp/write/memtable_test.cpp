#include <gtest/gtest.h>

#include <limits>

#include "base/murmur3.h"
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
  const std::vector<Case> cases = {
      {"negative token first", {-5, {9}}, {5, {1}}},
      {"same token: bytes", {3, {0x01, 0xFF}}, {3, {0x02}}},
      {"same token: unsigned bytes", {3, {0x7F}}, {3, {0x80}}},
      {"same token: prefix first", {3, {0x01}}, {3, {0x01, 0x00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.less < c.greater);
    EXPECT_FALSE(c.greater < c.less);
  }
  EXPECT_EQ(memtable_key({}).token, kMin);
  const Bytes k{0, 0, 0, 1};
  EXPECT_EQ(memtable_key(k).token, murmur3_token(k));
}

TEST(Memtable, GroupsByPartitionInArrivalOrder) {
  Memtable m;
  m.insert(memtable_key({0, 0, 0, 1}), test::row(1, 1, "a"));
  m.insert(memtable_key({0, 0, 0, 1}), test::row(1, 0, "b"));
  m.insert(memtable_key({}), test::row(0, 0, "empty key"));
  m.insert(MemtableKey{kMax, {0xFF}}, test::row(2, 0, "max"));
  EXPECT_EQ(m.row_count(), 4u);
  const std::vector<Memtable::Partition> sorted = m.sorted_partitions();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted.front().key->token, kMin);
  EXPECT_EQ(sorted.back().key->token, kMax);
  EXPECT_EQ(*sorted[1].key, memtable_key({0, 0, 0, 1}));
  const auto& list = sorted[1].mutations;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::get<CellOperation::Write>(list[1]->operations[0].op).value.get<Value::Kind::Text>(), "b");
  std::uint64_t sum = 0;
  for (const auto& p : sorted) {
    for (const Mutation* mu : p.mutations) sum += estimate_mutation_size(*mu);
  }
  EXPECT_EQ(m.byte_count(), sum);
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.byte_count(), 0u);
  EXPECT_EQ(m.row_count(), 0u);
}

TEST(Memtable, ByteCountSaturates) {
  Memtable m;
  m.insert(memtable_key({1}), test::row(1, 1, "a"), kUnboundedSize - 1);
  m.insert(memtable_key({1}), test::row(1, 1, "a"), 5);
  EXPECT_EQ(m.byte_count(), kUnboundedSize);
  m.insert(memtable_key({1}), test::row(1, 1, "a"), 5);
  EXPECT_EQ(m.byte_count(), kUnboundedSize);
}

}  // namespace
}  // namespace hx::write
