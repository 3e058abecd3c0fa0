/*
 * Builds the fixtures for mutation and log-record tests: model objects, a text form for comparing
 * them, and bytes laid out by hand. A full or a minimal mutation can be passed through
 * fit_to_shape to drop what an older record shape has no place for, and describe then turns
 * expected and actual mutations into comparable text. LeBytes appends to one growing buffer and
 * does not call the encoder. minimal_mutation and minimal_head state the same content twice, once
 * as a model and once as bytes, so they have to change together.
 */
#include "mutation/wal_test_support.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "types/value_text.h"

namespace hx::test {
namespace {

// A space follows every entry, the last included, so an empty list gives [] and a filled one ends
// in ") ]". The {:?} format quotes and escapes the name, which keeps control characters and quotes
// in it readable.
std::string describe_entries(const std::vector<std::pair<std::string, Value>>& entries) {
  std::string out = "[";
  for (const auto& [name, v] : entries) out += fmt::format("({:?}, {}) ", name, debug_value(v));
  return out + "]";
}

// Keeps an absent value apart from a present zero: an empty optional gives None, one holding 0
// gives Some(0).
template <typename T>
std::string opt(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

std::string describe_bound(const RangeTombstoneBound& b) {
  switch (b.kind) {
    case RangeTombstoneBound::Kind::Inclusive: return "Inclusive" + describe_entries(b.clustering);
    case RangeTombstoneBound::Kind::Exclusive: return "Exclusive" + describe_entries(b.clustering);
    case RangeTombstoneBound::Kind::Bottom: return "Bottom";
    case RangeTombstoneBound::Kind::Top: return "Top";
  }
  // Reached only if kind holds none of the four enumerators. The switch has no default, so
  // compilers that warn about unhandled enumerators can flag a newly added kind.
  return "?";
}

std::string describe_op(const CellOperation& op) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, CellOperation::Write>) {
          return fmt::format("Write({:?}, {})", o.column, debug_value(o.value));
        } else if constexpr (std::is_same_v<T, CellOperation::WriteWithTtl>) {
          return fmt::format("WriteWithTtl({:?}, {}, {}, {})", o.column, debug_value(o.value), o.ttl,
                             opt(o.local_expiration_time));
        } else if constexpr (std::is_same_v<T, CellOperation::DeleteColumn>) {
          return fmt::format("DeleteColumn({:?}, {})", o.column, opt(o.local_deletion_time));
        } else if constexpr (std::is_same_v<T, CellOperation::DeleteRow>) {
          return "DeleteRow";
        } else if constexpr (std::is_same_v<T, CellOperation::WriteComplexElement>) {
          return fmt::format("WriteComplexElement({:?}, {}, {}, {}, {}, {}, {})", o.column, fmt::join(o.cell_path, ","),
                             o.value ? debug_value(*o.value) : "None", o.timestamp, opt(o.ttl),
                             opt(o.local_deletion_time), o.deleted);
        } else {
          // Takes whatever alternative the branches above do not name. A new operation with these
          // same three members would be printed under this label, and one without them would fail
          // to compile, so give each its own branch.
          return fmt::format("DeleteComplexColumn({:?}, {}, {})", o.column, o.marked_for_delete_at,
                             o.local_deletion_time);
        }
      },
      op.op);
}

std::string describe_deletion(const std::optional<MutationDeletion>& d) {
  return d ? fmt::format("Some({}, {})", d->marked_for_delete_at, d->local_deletion_time) : std::string("None");
}

}  // namespace

std::string describe(const Mutation& m) {
  std::string out = fmt::format("0 {:?}.{:?}\n1 {}\n2 {}\n3", m.keyspace, m.table,
                                describe_entries(m.partition_key.values),
                                m.clustering_key ? describe_entries(m.clustering_key->values) : "None");
  for (const CellOperation& op : m.operations) out += "\n  " + describe_op(op);
  out += fmt::format("\n4 {}\n5 {} expires {}\n6 {}\n7", m.write_timestamp, opt(m.ttl), opt(m.local_expiration_time),
                     describe_deletion(m.partition_deletion));
  for (const RangeTombstone& rt : m.range_tombstones) {
    out += fmt::format("\n  {} .. {} at {} ldt {}", describe_bound(rt.start), describe_bound(rt.end),
                       rt.marked_for_delete_at, rt.local_deletion_time);
  }
  out += fmt::format("\n8 {}\n9 {}\n10 ", opt(m.local_deletion_time), describe_deletion(m.row_tombstone));
  // An absent map prints None, while a present but empty one leaves nothing after the 10, so the
  // two compare as different.
  if (!m.column_write_timestamps) return out + "None";
  for (const auto& [column, ts] : *m.column_write_timestamps) out += fmt::format("({:?}, {}) ", column, ts);
  return out;
}

Mutation minimal_mutation() {
  Mutation m;
  m.keyspace = "ks";
  m.table = "t";
  m.partition_key.values = {{"id", Value::integer(1)}};
  m.write_timestamp = 1000;
  return m;
}

Mutation rich_mutation() {
  Mutation m;
  m.keyspace = "ks";
  m.table = "everything";
  // The last character of the name takes two bytes in UTF-8, so the text is three bytes long for
  // two characters, and a length counted in characters would show up.
  m.partition_key.values = {{"id", Value::integer(42)}, {"name", Value::text("n\xC3\xA9")}};
  const Uuid uuid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  m.clustering_key = ClusteringKey{{{"at", Value::timestamp(1735689600000)}, {"u", Value::uuid(uuid)}}};

  // The second field has no value at all, which is a different state from a field holding
  // Value::null().
  UdtValue address{"address", "ks", {{"street", Value::text("Main")}, {"zip", std::nullopt}}};
  TombstoneInfo tombstone{1700000000000000, TombstoneType::RangeTombstone, 1700000000, 60,
                          RowKey{{0x00, 0x01}}, RowKey{{0x02}}};
  // The position in this list becomes the column name below, c0 to c26. Append new values at the
  // end, because inserting one renames all the columns after it.
  const std::vector<Value> values = {
      Value::null(),
      Value::boolean(true),
      Value::integer(-7),
      Value::bigint(std::int64_t{1} << 40),
      Value::counter(-3),
      Value::float64(2.5),
      Value::text("h\xC3\xA9llo"),
      Value::blob({0x00, 0x01, 0xFF}),
      Value::timestamp(-1),
      Value::date(-5),
      Value::time(3'600'000'000'000),
      Value::uuid(uuid),
      Value::varint({0x01, 0x00}),
      Value::decimal(2, {0x30, 0x39}),
      Value::duration(1, -2, 3),
      Value::tinyint(-1),
      Value::smallint(300),
      Value::float32(-0.5f),
      Value::list({Value::integer(1), Value::null()}),
      Value::set({Value::text("a"), Value::text("b")}),
      Value::map({MapEntry{Value::text("k"), Value::integer(1)}, MapEntry{Value::text("l"), Value::list({})}}),
      Value::tuple({Value::integer(1), Value::text("x"), Value::null()}),
      Value::udt(address),
      Value::frozen(Value::set({Value::bigint(9)})),
      Value::tombstone(tombstone),
      Value::inet({127, 0, 0, 1}),
      Value::inet({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    m.operations.push_back({CellOperation::Write{fmt::format("c{}", i), values[i]}});
  }
  // The expiry is the mutation's write time in seconds plus the TTL: 1'700'000'000 + 60. The
  // row-level pair further down follows the same sum with 3600.
  m.operations.push_back({CellOperation::WriteWithTtl{"ttl_col", Value::text("soon"), 60, 1'700'000'060}});
  m.operations.push_back({CellOperation::DeleteColumn{"gone", 1'700'000'001}});
  m.operations.push_back({CellOperation::DeleteColumn{"gone_now", std::nullopt}});
  m.operations.push_back({CellOperation::DeleteRow{}});
  // The three element writes differ in which optional parts they carry: value, TTL and deletion
  // time here, then a deleted element with a deletion time only, then one with none of them that
  // is still not marked deleted. A missing value must therefore not be read as the deleted flag.
  m.operations.push_back({CellOperation::WriteComplexElement{"tags", {0x00, 0x00, 0x00, 0x01, 'a'}, Value::text("v"),
                                                             1700000000000123, 600, 1'700'000'600, false}});
  m.operations.push_back({CellOperation::WriteComplexElement{"tags", {'b'}, std::nullopt, 1700000000000124,
                                                             std::nullopt, 1'700'000'002, true}});
  m.operations.push_back({CellOperation::WriteComplexElement{"tags", {'c'}, std::nullopt, 5, std::nullopt,
                                                             std::nullopt, false}});
  // The marker's timestamp is one below the mutation's write timestamp, 1699999999999999 against
  // 1700000000000000, so mixing up the two fields changes the result.
  m.operations.push_back({CellOperation::DeleteComplexColumn{"tags", 1699999999999999, 1'699'999'999}});
  m.write_timestamp = 1700000000000000;
  m.ttl = 3600;
  m.local_expiration_time = 1'700'003'600;
  m.partition_deletion = MutationDeletion{1600000000000000, 1600000000};
  // The bounds have different lengths, one clustering value at the start and two at the end, so a
  // bound may be a prefix of the clustering key.
  m.range_tombstones.push_back(RangeTombstone{
      RangeTombstoneBound::inclusive({{"at", Value::timestamp(5)}}),
      RangeTombstoneBound::exclusive({{"at", Value::timestamp(9)}, {"u", Value::uuid(uuid)}}), 1650000000000000,
      1650000000});
  // Neither end carries clustering values here, and the negative deletion time checks that the
  // sign is kept.
  m.range_tombstones.push_back(
      RangeTombstone{RangeTombstoneBound::bottom(), RangeTombstoneBound::top(), 1, -1});
  m.local_deletion_time = 1'700'000'000;
  m.row_tombstone = MutationDeletion{1690000000000000, 1690000000};
  m.column_write_timestamps = std::map<std::string, std::int64_t>{{"c1", 1}, {"c2", -2}, {"\xC3\xA9t\xC3\xA9", 3}};
  return m;
}

// Takes the mutation by value, so the caller's copy keeps its fields. Losses add up towards the
// oldest shape: LegacyWithLdt drops what PreRowTombstone drops plus the deletion time of
// DeleteColumn, and Legacy also drops the mutation's own local deletion time. TTLs stay in all
// shapes; only the expiry times go.
Mutation fit_to_shape(Mutation m, WalShape shape) {
  if (shape == WalShape::Tagged) return m;
  m.local_expiration_time.reset();
  const bool legacy = shape == WalShape::LegacyWithLdt || shape == WalShape::Legacy;
  for (CellOperation& op : m.operations) {
    if (auto* w = std::get_if<CellOperation::WriteWithTtl>(&op.op)) w->local_expiration_time.reset();
    // After this, the "gone" column of rich_mutation, which had 1'700'000'001, has no deletion
    // time, just like "gone_now".
    if (auto* d = std::get_if<CellOperation::DeleteColumn>(&op.op); d && legacy) d->local_deletion_time.reset();
  }
  if (shape != WalShape::UntaggedMutation) m.column_write_timestamps.reset();
  if (shape == WalShape::PreRowTombstone || legacy) m.row_tombstone.reset();
  if (shape == WalShape::Legacy) m.local_deletion_time.reset();
  return m;
}

LeBytes& LeBytes::u8(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
// Shifting yields the low byte first whatever the host's byte order: 0x01020304 is appended as 04
// 03 02 01.
LeBytes& LeBytes::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
LeBytes& LeBytes::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
// The prefix is an eight-byte count of bytes, not characters, and no terminator follows: "ks"
// becomes 02, seven zero bytes, then the two letters.
LeBytes& LeBytes::text(std::string_view s) {
  u64(s.size());
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}
// Adds no length prefix, unlike text, so a caller that needs one must write it first.
LeBytes& LeBytes::raw(std::vector<std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}
LeBytes& LeBytes::tag(std::uint32_t version) {
  raw({'H', 'X', 'W', 'L'});
  return u32(version);
}

// Appends 62 bytes: 19 for the two names, 26 for the partition key, 1 for the clustering key flag,
// 8 for the operation count and 8 for the timestamp. It returns the same builder, so the remaining
// elements can be chained on.
LeBytes& minimal_head(LeBytes& b) {
  b.text("ks").text("t");
  b.u64(1).text("id").u32(2).i32(1);  // partition key: ("id", Integer 1)
  b.u8(0);                            // no clustering key
  b.u64(0);                           // no operations
  return b.i64(1000);                 // write timestamp
}

}  // namespace hx::test
