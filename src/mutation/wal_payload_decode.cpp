// Reads a log record payload back into a mutation (layout in wal_payload.h).
#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/utf8_validation.h"
#include "mutation/wal_payload.h"
#include "mutation/wal_record_shape.h"

namespace hx {
namespace {

using VK = Value::Kind;
using wal::ShapeLayout;

// Reads one payload element by element. Every read is bounds-checked by the
// cursor; a count is checked against the bytes that remain before anything
// is reserved for it, and a reservation never exceeds those bytes.
class Decoder {
 public:
  // Each attempt at a payload gets a Decoder of its own: the cursor's position is state, and
  // `layout` stays fixed for the whole read. `base` is the absolute offset of payload[0], which
  // the cursor needs so that error messages can give positions in the log and not in the payload.
  Decoder(std::span<const std::uint8_t> payload, std::string_view what, std::uint64_t base, ShapeLayout layout)
      : in_(payload, what, base), layout_(layout) {}

  // decode_wal_record needs the cursor itself, to step past the tag before `mutation()` and to see
  // how far a failed attempt got.
  ByteCursor& cursor() { return in_; }

  // Builds the integer from its least significant byte up, so the result is the same on a host of
  // either byte order: 2C 01 00 00 gives 0x2C + (0x01 << 8) = 300. The cast goes through the
  // unsigned type of the same width first, so a signed T takes its two's complement bits: FF FF FF
  // FF read as an i32 is -1.
  template <typename T>
  Result<T> le() {
    static_assert(std::is_integral_v<T>);
    HX_ASSIGN_OR_RETURN(auto b, in_.bytes(sizeof(T)));
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= std::uint64_t{b[i]} << (8 * i);
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
  }

  // Strict on purpose: if 2 were taken as true, the record would re-encode with a 1 and no longer
  // give the same bytes. The strictness also helps a wrong untagged shape fail early. The offset
  // is taken before the read, so the message points at the byte itself.
  Result<bool> flag_byte(std::string_view field) {
    const std::uint64_t at = in_.offset();
    HX_ASSIGN_OR_RETURN(std::uint8_t b, in_.u8());
    if (b > 1) {
      return fail(Error::corruption(
          fmt::format("{}: {} byte {} is neither 0 nor 1 at offset {}", in_.what(), field, b, at)));
    }
    return b == 1;
  }
  Result<bool> boolean() { return flag_byte("bool"); }
  Result<bool> present() { return flag_byte("optional tag"); }

  // `max_index` is the highest index allowed, not a count. Callers cast the result straight to an
  // enum or switch on it, so this check is what keeps those casts within the known values.
  Result<std::uint32_t> variant(std::string_view what, std::uint32_t max_index) {
    const std::uint64_t at = in_.offset();
    HX_ASSIGN_OR_RETURN(std::uint32_t index, le<std::uint32_t>());
    if (index > max_index) {
      return fail(Error::corruption(
          fmt::format("{}: {} index {} is above {} at offset {}", in_.what(), what, index, max_index, at)));
    }
    return index;
  }

  // A count of elements that each take at least `min_bytes`.
  Result<std::uint64_t> count(std::string_view what, std::uint64_t min_bytes) {
    const std::uint64_t at = in_.offset();
    HX_ASSIGN_OR_RETURN(std::uint64_t n, le<std::uint64_t>());
    // Dividing what remains avoids the overflow of `n * min_bytes`: with a minimum of 8, a corrupt
    // count of 2^61 would wrap to 0 and pass. With 100 bytes left and a minimum of 12, a count of
    // 8 passes and 9 is refused. `min_bytes` must be above zero and a true lower bound of the
    // encoded element; set too high, it would refuse valid records.
    if (n > in_.remaining() / min_bytes) {
      return fail(Error::corruption(fmt::format("{}: {} {} need at least {} bytes each, {} remain, at offset {}",
                                                in_.what(), n, what, min_bytes, in_.remaining(), at)));
    }
    return n;
  }

  // An element can take far more room in memory than in the log, so a count that passed `count()`
  // may still ask for many times the payload's size. If sizeof(T) were 64, 1600 elements of 4
  // bytes each in the last 6400 bytes would reserve room for 100, not 1600. The cap loses nothing:
  // push_back grows the vector beyond it when the elements really are there.
  template <typename T>
  void reserve(std::vector<T>& items, std::uint64_t n) {
    items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, in_.remaining() / sizeof(T))));
  }

  // The length is compared as a full u64 before the bytes are taken, so a huge corrupt length ends
  // as an error and sizes nothing. The result is a view; `bytes()` and `text()` copy it into
  // storage the mutation owns.
  Result<std::span<const std::uint8_t>> length_prefixed(std::string_view what) {
    const std::uint64_t at = in_.offset();
    HX_ASSIGN_OR_RETURN(std::uint64_t n, le<std::uint64_t>());
    if (n > in_.remaining()) {
      return fail(Error::corruption(
          fmt::format("{}: {} of {} bytes runs past the end, {} remain, at offset {}", in_.what(), what, n,
                      in_.remaining(), at)));
    }
    return in_.bytes(n);
  }
  Result<Bytes> bytes() {
    HX_ASSIGN_OR_RETURN(auto b, length_prefixed("byte string"));
    return Bytes(b.begin(), b.end());
  }
  Result<std::string> text() {
    // Plus 8 to pass the u64 length, so a UTF-8 error names the first byte of the text. A bad
    // length is reported by length_prefixed with the offset of the length.
    const std::uint64_t at = in_.offset() + 8;
    HX_ASSIGN_OR_RETURN(auto b, length_prefixed("text"));
    if (auto problem = find_utf8_problem(b)) {
      return fail(Error::corruption(fmt::format("{}: text is not UTF-8 ({}) at offset {}", in_.what(),
                                                describe_utf8_problem(*problem), at)));
    }
    return std::string(b.begin(), b.end());
  }
  // A present 0 stays distinct from an absent value: tag 1 and four zero bytes give 0, tag 0 gives
  // an empty optional.
  Result<std::optional<std::uint32_t>> optional_u32() {
    HX_ASSIGN_OR_RETURN(bool p, present());
    if (!p) return std::optional<std::uint32_t>{};
    HX_ASSIGN_OR_RETURN(std::uint32_t v, le<std::uint32_t>());
    return std::optional<std::uint32_t>(v);
  }
  Result<std::optional<MutationDeletion>> optional_deletion() {
    HX_ASSIGN_OR_RETURN(bool p, present());
    if (!p) return std::optional<MutationDeletion>{};
    MutationDeletion d;
    HX_ASSIGN_OR_RETURN(d.marked_for_delete_at, le<std::int64_t>());
    HX_ASSIGN_OR_RETURN(d.local_deletion_time, le<std::int32_t>());
    return std::optional<MutationDeletion>(d);
  }

  // `depth` is the level of the value being read: 1 for one held directly by a key entry or a cell
  // operation, one more for each container around it.
  Result<Value> value(int depth);
  Result<std::vector<Value>> values(int depth);
  Result<TombstoneInfo> tombstone_info();
  Result<std::vector<std::pair<std::string, Value>>> key_entries();
  Result<RangeTombstoneBound> bound();
  Result<CellOperation> cell_operation();
  Result<std::map<std::string, std::int64_t>> column_write_timestamps();
  Result<Mutation> mutation();

 private:
  ByteCursor in_;
  ShapeLayout layout_;
};

// `depth` is the container's own level, not that of its elements; the step down is made here, so
// callers pass their depth unchanged.
Result<std::vector<Value>> Decoder::values(int depth) {
  HX_ASSIGN_OR_RETURN(std::uint64_t n, count("values", wal::kMinValueBytes));
  std::vector<Value> out;
  reserve(out, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    HX_ASSIGN_OR_RETURN(Value v, value(depth + 1));
    out.push_back(std::move(v));
  }
  return out;
}

// The range ends are read as raw key bytes, not as nested values, so a tombstone adds no
// recursion. Its TTL and local deletion time are i64 here, unlike the u32 fields of a cell
// operation.
Result<TombstoneInfo> Decoder::tombstone_info() {
  TombstoneInfo t;
  HX_ASSIGN_OR_RETURN(t.deletion_time, le<std::int64_t>());
  HX_ASSIGN_OR_RETURN(std::uint32_t type, variant("tombstone type", 4));
  t.tombstone_type = static_cast<TombstoneType>(type);
  HX_ASSIGN_OR_RETURN(t.local_deletion_time, le<std::int64_t>());
  HX_ASSIGN_OR_RETURN(bool has_ttl, present());
  if (has_ttl) {
    HX_ASSIGN_OR_RETURN(std::int64_t ttl, le<std::int64_t>());
    t.ttl = ttl;
  }
  HX_ASSIGN_OR_RETURN(bool has_start, present());
  if (has_start) {
    HX_ASSIGN_OR_RETURN(Bytes start, bytes());
    t.range_start = RowKey{std::move(start)};
  }
  HX_ASSIGN_OR_RETURN(bool has_end, present());
  if (has_end) {
    HX_ASSIGN_OR_RETURN(Bytes end, bytes());
    t.range_end = RowKey{std::move(end)};
  }
  return t;
}

Result<Value> Decoder::value(int depth) {
  // Tested before any byte is read, because this function recurses on what the payload says. A
  // Frozen costs only its 4-byte kind, so without the limit 1 MiB of them would recurse 262,144
  // levels deep. Level 64 is still read; level 65 is refused.
  if (depth > kMaxWalValueNesting) {
    return fail(in_.corruption(fmt::format("value nested deeper than {} levels", kMaxWalValueNesting)));
  }
  const std::uint64_t at = in_.offset();
  // The index is the enumerator's own number, so reordering Value::Kind would change the meaning
  // of records already logged. Inet is the last kind with an encoding, which makes it the upper
  // bound.
  HX_ASSIGN_OR_RETURN(std::uint32_t kind_index, variant("value kind", static_cast<std::uint32_t>(VK::Inet)));
  const auto kind = static_cast<VK>(kind_index);
  switch (kind) {
    case VK::Null: return Value::null();
    case VK::Boolean: {
      HX_ASSIGN_OR_RETURN(bool b, boolean());
      return Value::boolean(b);
    }
    case VK::Integer: {
      HX_ASSIGN_OR_RETURN(std::int32_t v, le<std::int32_t>());
      return Value::integer(v);
    }
    case VK::BigInt: {
      HX_ASSIGN_OR_RETURN(std::int64_t v, le<std::int64_t>());
      return Value::bigint(v);
    }
    case VK::Counter: {
      HX_ASSIGN_OR_RETURN(std::int64_t v, le<std::int64_t>());
      return Value::counter(v);
    }
    case VK::Float: {
      HX_ASSIGN_OR_RETURN(std::uint64_t bits, le<std::uint64_t>());
      // The bits are reinterpreted, not converted, so that -0.0 and the various NaN patterns come
      // back as they were logged.
      return Value::float64(std::bit_cast<double>(bits));
    }
    case VK::Text: {
      HX_ASSIGN_OR_RETURN(std::string s, text());
      return Value::text(std::move(s));
    }
    case VK::Blob: {
      HX_ASSIGN_OR_RETURN(Bytes b, bytes());
      return Value::blob(std::move(b));
    }
    case VK::Timestamp: {
      HX_ASSIGN_OR_RETURN(std::int64_t v, le<std::int64_t>());
      return Value::timestamp(v);
    }
    case VK::Date: {
      HX_ASSIGN_OR_RETURN(std::int32_t v, le<std::int32_t>());
      return Value::date(v);
    }
    case VK::Time: {
      HX_ASSIGN_OR_RETURN(std::int64_t v, le<std::int64_t>());
      return Value::time(v);
    }
    case VK::Uuid: {
      // A fixed width, so no length precedes it; reading it with `bytes()` would take the first
      // half of the UUID for a length.
      HX_ASSIGN_OR_RETURN(auto b, in_.bytes(16));
      Uuid u;
      std::copy(b.begin(), b.end(), u.begin());
      return Value::uuid(u);
    }
    case VK::Varint: {
      HX_ASSIGN_OR_RETURN(Bytes b, bytes());
      return Value::varint(std::move(b));
    }
    case VK::Decimal: {
      HX_ASSIGN_OR_RETURN(std::int32_t scale, le<std::int32_t>());
      HX_ASSIGN_OR_RETURN(Bytes unscaled, bytes());
      return Value::decimal(scale, std::move(unscaled));
    }
    case VK::Duration: {
      HX_ASSIGN_OR_RETURN(std::int32_t months, le<std::int32_t>());
      HX_ASSIGN_OR_RETURN(std::int32_t days, le<std::int32_t>());
      HX_ASSIGN_OR_RETURN(std::int64_t nanos, le<std::int64_t>());
      return Value::duration(months, days, nanos);
    }
    case VK::Json:
      // Json lies inside the checked index range, so it has to be refused by a case of its own.
      // `at` is the offset of the kind index, taken before it was read.
      return fail(Error::corruption(
          fmt::format("{}: a Json value has no log encoding at offset {}", in_.what(), at)));
    case VK::TinyInt: {
      HX_ASSIGN_OR_RETURN(std::int8_t v, le<std::int8_t>());
      return Value::tinyint(v);
    }
    case VK::SmallInt: {
      HX_ASSIGN_OR_RETURN(std::int16_t v, le<std::int16_t>());
      return Value::smallint(v);
    }
    case VK::Float32: {
      HX_ASSIGN_OR_RETURN(std::uint32_t bits, le<std::uint32_t>());
      return Value::float32(std::bit_cast<float>(bits));
    }
    // List, Set and Tuple share one layout and differ only in the kind index. Elements keep the
    // order in which they were logged.
    case VK::List: {
      HX_ASSIGN_OR_RETURN(auto items, values(depth));
      return Value::list(std::move(items));
    }
    case VK::Set: {
      HX_ASSIGN_OR_RETURN(auto items, values(depth));
      return Value::set(std::move(items));
    }
    case VK::Tuple: {
      HX_ASSIGN_OR_RETURN(auto items, values(depth));
      return Value::tuple(std::move(items));
    }
    case VK::Map: {
      // The count is of pairs, so the minimum covers a key and a value together. Both sit one
      // level below the map.
      HX_ASSIGN_OR_RETURN(std::uint64_t n, count("map entries", wal::kMinMapEntryBytes));
      std::vector<MapEntry> entries;
      reserve(entries, n);
      for (std::uint64_t i = 0; i < n; ++i) {
        MapEntry entry;
        HX_ASSIGN_OR_RETURN(entry.key, value(depth + 1));
        HX_ASSIGN_OR_RETURN(entry.value, value(depth + 1));
        entries.push_back(std::move(entry));
      }
      return Value::map(std::move(entries));
    }
    case VK::Udt: {
      UdtValue udt;
      HX_ASSIGN_OR_RETURN(udt.type_name, text());
      HX_ASSIGN_OR_RETURN(udt.keyspace, text());
      HX_ASSIGN_OR_RETURN(std::uint64_t n, count("user type fields", wal::kMinUdtFieldBytes));
      reserve(udt.fields, n);
      for (std::uint64_t i = 0; i < n; ++i) {
        UdtField field;
        HX_ASSIGN_OR_RETURN(field.name, text());
        // An absent field value (tag 0) and a present Null (tag 1, then kind 0) are different
        // bytes. Setting the field only when the tag is 1 keeps them apart.
        HX_ASSIGN_OR_RETURN(bool has_value, present());
        if (has_value) {
          HX_ASSIGN_OR_RETURN(Value v, value(depth + 1));
          field.value = std::move(v);
        }
        udt.fields.push_back(std::move(field));
      }
      return Value::udt(std::move(udt));
    }
    case VK::Frozen: {
      // The wrapper counts as a level although it holds a single value; that is what bounds a long
      // run of Frozen inside Frozen.
      HX_ASSIGN_OR_RETURN(Value inner, value(depth + 1));
      return Value::frozen(std::move(inner));
    }
    case VK::Tombstone: {
      HX_ASSIGN_OR_RETURN(TombstoneInfo info, tombstone_info());
      return Value::tombstone(std::move(info));
    }
    case VK::Inet: {
      HX_ASSIGN_OR_RETURN(Bytes b, bytes());
      return Value::inet(std::move(b));
    }
    default:
      break;  // kinds after Inet are beyond the index checked above
  }
  // Internal, not Corruption: no payload can lead here, since `variant()` has already refused
  // every index above Inet. Reaching it would mean that the switch and the bound no longer agree.
  return fail(Error::internal("value kind outside the checked range"));
}

// One layout for the partition key, the clustering key and the bounds of a range. Entries keep
// their logged order, which matters because key values are matched to the schema's columns by
// position. A count of 0 gives an empty list here; an empty partition key is refused later, by
// Mutation::partition_key_bytes.
Result<std::vector<std::pair<std::string, Value>>> Decoder::key_entries() {
  HX_ASSIGN_OR_RETURN(std::uint64_t n, count("key entries", wal::kMinKeyEntryBytes));
  std::vector<std::pair<std::string, Value>> out;
  reserve(out, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    HX_ASSIGN_OR_RETURN(std::string column, text());
    HX_ASSIGN_OR_RETURN(Value v, value(1));
    out.emplace_back(std::move(column), std::move(v));
  }
  return out;
}

// The index is cast directly, so the enumerators of RangeTombstoneBound::Kind must keep the log's
// numbers. Bottom and Top have no bytes after the index, and their clustering stays empty.
Result<RangeTombstoneBound> Decoder::bound() {
  HX_ASSIGN_OR_RETURN(std::uint32_t index, variant("range bound", 3));
  RangeTombstoneBound b;
  b.kind = static_cast<RangeTombstoneBound::Kind>(index);
  if (b.kind == RangeTombstoneBound::Kind::Inclusive || b.kind == RangeTombstoneBound::Kind::Exclusive) {
    HX_ASSIGN_OR_RETURN(b.clustering, key_entries());
  }
  return b;
}

// The case numbers must match the positions of the alternatives in CellOperation::Op, since the
// log stores that position.
Result<CellOperation> Decoder::cell_operation() {
  HX_ASSIGN_OR_RETURN(std::uint32_t index, variant("cell operation", 5));
  switch (index) {
    case 0: {
      CellOperation::Write w;
      HX_ASSIGN_OR_RETURN(w.column, text());
      HX_ASSIGN_OR_RETURN(w.value, value(1));
      return CellOperation{std::move(w)};
    }
    case 1: {
      CellOperation::WriteWithTtl w;
      HX_ASSIGN_OR_RETURN(w.column, text());
      HX_ASSIGN_OR_RETURN(w.value, value(1));
      HX_ASSIGN_OR_RETURN(w.ttl, le<std::uint32_t>());
      // Without this field in the layout the expiry stays absent: the TTL alone does not tell when
      // the cell was written, so no expiry is made up for it.
      if (layout_.carries_expiry) {
        HX_ASSIGN_OR_RETURN(std::uint32_t expires, le<std::uint32_t>());
        w.local_expiration_time = expires;
      }
      return CellOperation{std::move(w)};
    }
    case 2: {
      CellOperation::DeleteColumn d;
      HX_ASSIGN_OR_RETURN(d.column, text());
      // A legacy DeleteColumn had no time: it becomes an absent one.
      if (!layout_.legacy_delete_column) {
        HX_ASSIGN_OR_RETURN(d.local_deletion_time, optional_u32());
      }
      return CellOperation{std::move(d)};
    }
    // Nothing follows the index, so this operation takes 4 bytes in all. kMinCellOperationBytes
    // cannot be higher than that without refusing valid lists of row deletions.
    case 3: return CellOperation{CellOperation::DeleteRow{}};
    case 4: {
      CellOperation::WriteComplexElement e;
      HX_ASSIGN_OR_RETURN(e.column, text());
      HX_ASSIGN_OR_RETURN(e.cell_path, bytes());
      HX_ASSIGN_OR_RETURN(bool has_value, present());
      if (has_value) {
        HX_ASSIGN_OR_RETURN(Value v, value(1));
        e.value = std::move(v);
      }
      HX_ASSIGN_OR_RETURN(e.timestamp, le<std::int64_t>());
      HX_ASSIGN_OR_RETURN(e.ttl, optional_u32());
      HX_ASSIGN_OR_RETURN(e.local_deletion_time, optional_u32());
      HX_ASSIGN_OR_RETURN(e.deleted, boolean());
      return CellOperation{std::move(e)};
    }
    // Index 5, as `variant()` let nothing higher through. If that bound is ever raised for a new
    // alternative, the new one needs a case above, or it would be read as a DeleteComplexColumn.
    default: {
      CellOperation::DeleteComplexColumn d;
      HX_ASSIGN_OR_RETURN(d.column, text());
      HX_ASSIGN_OR_RETURN(d.marked_for_delete_at, le<std::int64_t>());
      HX_ASSIGN_OR_RETURN(d.local_deletion_time, le<std::uint32_t>());
      return CellOperation{std::move(d)};
    }
  }
}

Result<std::map<std::string, std::int64_t>> Decoder::column_write_timestamps() {
  HX_ASSIGN_OR_RETURN(std::uint64_t n, count("column write timestamps", wal::kMinColumnTimestampBytes));
  std::map<std::string, std::int64_t> out;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t at = in_.offset();
    HX_ASSIGN_OR_RETURN(std::string column, text());
    HX_ASSIGN_OR_RETURN(std::int64_t timestamp, le<std::int64_t>());
    // The map's last key is its greatest, and in a tagged record also the one just read, so one
    // comparison is enough. It refuses 'b' then 'a', and also 'a' twice. The map would silently
    // sort or merge such names, and the record would then re-encode to other bytes.
    if (layout_.tagged && !out.empty() && !(out.rbegin()->first < column)) {
      return fail(Error::corruption(fmt::format("{}: column write timestamp of '{}' is out of order at offset {}",
                                                in_.what(), column, at)));
    }
    // Older writers could repeat a name: the later entry counts.
    out.insert_or_assign(std::move(column), timestamp);
  }
  return out;
}

// Reads all six shapes with one sequence of steps; `layout_` alone decides which fields exist. The
// order of the reads is the format itself, since nothing in the payload names a field. A failure
// at any step returns at once, and the partly filled mutation is dropped.
Result<Mutation> Decoder::mutation() {
  Mutation m;
  HX_ASSIGN_OR_RETURN(m.keyspace, text());
  HX_ASSIGN_OR_RETURN(m.table, text());
  HX_ASSIGN_OR_RETURN(m.partition_key.values, key_entries());
  HX_ASSIGN_OR_RETURN(bool has_clustering, present());
  // A present but empty list still sets the key, so it stays distinct from a change that has no
  // clustering key.
  if (has_clustering) {
    HX_ASSIGN_OR_RETURN(auto values, key_entries());
    m.clustering_key = ClusteringKey{std::move(values)};
  }
  HX_ASSIGN_OR_RETURN(std::uint64_t n_ops, count("cell operations", wal::kMinCellOperationBytes));
  reserve(m.operations, n_ops);
  for (std::uint64_t i = 0; i < n_ops; ++i) {
    HX_ASSIGN_OR_RETURN(CellOperation op, cell_operation());
    m.operations.push_back(std::move(op));
  }
  HX_ASSIGN_OR_RETURN(m.write_timestamp, le<std::int64_t>());
  HX_ASSIGN_OR_RETURN(m.ttl, optional_u32());
  // One tag covers both numbers: when the TTL is present the expiry follows with no tag of its
  // own, so an expiry without a TTL cannot be expressed.
  if (m.ttl && layout_.carries_expiry) {
    HX_ASSIGN_OR_RETURN(std::uint32_t expires, le<std::uint32_t>());
    m.local_expiration_time = expires;
  }
  HX_ASSIGN_OR_RETURN(m.partition_deletion, optional_deletion());
  HX_ASSIGN_OR_RETURN(std::uint64_t n_ranges, count("range tombstones", wal::kMinRangeTombstoneBytes));
  reserve(m.range_tombstones, n_ranges);
  for (std::uint64_t i = 0; i < n_ranges; ++i) {
    RangeTombstone rt;
    HX_ASSIGN_OR_RETURN(rt.start, bound());
    HX_ASSIGN_OR_RETURN(rt.end, bound());
    HX_ASSIGN_OR_RETURN(rt.marked_for_delete_at, le<std::int64_t>());
    HX_ASSIGN_OR_RETURN(rt.local_deletion_time, le<std::int32_t>());
    m.range_tombstones.push_back(std::move(rt));
  }
  // The elements from here on were added to the end one at a time, so a shape is described by the
  // last one it has. With 7 the reading stops at the range tombstones. Fields the shape lacks keep
  // their absent default.
  if (layout_.last_element >= 8) {
    HX_ASSIGN_OR_RETURN(m.local_deletion_time, optional_u32());
  }
  if (layout_.last_element >= 9) {
    HX_ASSIGN_OR_RETURN(m.row_tombstone, optional_deletion());
  }
  if (layout_.last_element >= 10) {
    HX_ASSIGN_OR_RETURN(bool has_timestamps, present());
    if (has_timestamps) {
      HX_ASSIGN_OR_RETURN(auto timestamps, column_write_timestamps());
      m.column_write_timestamps = std::move(timestamps);
    }
  }
  // A record is exactly its elements: bytes after them mean the shape is
  // wrong or the payload is damaged, never padding to skip.
  if (!in_.at_end()) {
    // This is also what tells the untagged shapes apart. A record of elements 0-9 whose row
    // tombstone is absent, read as elements 0-8, goes well up to the end and then has 1 byte left:
    // the tag of element 9.
    return fail(in_.corruption(fmt::format("{} bytes after the last element", in_.remaining())));
  }
  // Runs last because the rules concern the finished mutation, not single fields. Untagged records
  // are exempt: their layouts do not carry the expiry these rules ask for.
  if (layout_.tagged) {
    if (auto problem = wal::tagged_rule_broken(m)) {
      return fail(Error::corruption(fmt::format("{}: {} (a record this system never writes)", in_.what(), *problem)));
    }
  }
  return m;
}

// The size is compared first, so that std::equal does not run past a payload shorter than the tag.
bool starts_with_tag(std::span<const std::uint8_t> payload) {
  return payload.size() >= wal::kTagMagic.size() &&
         std::equal(wal::kTagMagic.begin(), wal::kTagMagic.end(), payload.begin());
}

}  // namespace

Result<DecodedWalRecord> decode_wal_record(std::span<const std::uint8_t> payload, std::string_view what,
                                           std::uint64_t payload_offset) {
  // A tagged payload is judged as tagged only. When it fails, its error is returned as it is and
  // no untagged shape is tried, so the message keeps pointing at the real damage.
  if (starts_with_tag(payload)) {
    Decoder decoder(payload, what, payload_offset, wal::layout_of(WalShape::Tagged));
    HX_TRY(decoder.cursor().skip(wal::kTagMagic.size()));
    HX_ASSIGN_OR_RETURN(std::uint32_t version, decoder.le<std::uint32_t>());
    // Checked before any element is read, because the version decides the layout of all that
    // follows. The offset in the message is that of the version field: for a payload at 1000 and a
    // 4-byte tag, 1004.
    if (version != wal::kTaggedVersion) {
      return fail(Error::corruption(fmt::format("{}: unknown record version {} at offset {}", what, version,
                                                payload_offset + wal::kTagMagic.size())));
    }
    HX_ASSIGN_OR_RETURN(Mutation m, decoder.mutation());
    return DecodedWalRecord{WalShape::Tagged, std::move(m)};
  }
  // No tag: a record of an older writer, whose shape the record does not
  // name. The shapes are tried newest first; a shape that does not read the
  // payload exactly is not the record's.
  std::optional<Error> furthest;
  std::size_t furthest_position = 0;
  // Only a starting value: the first failure replaces it, since `furthest` is still empty then.
  WalShape furthest_shape = wal::kUntaggedShapes.front();
  // The order matters when more than one shape could read the same bytes: the first exact read is
  // returned and the rest are not tried.
  for (const WalShape shape : wal::kUntaggedShapes) {
    Decoder decoder(payload, what, payload_offset, wal::layout_of(shape));
    auto m = decoder.mutation();
    if (m) return DecodedWalRecord{shape, std::move(*m)};
    // Strictly greater, so on a tie the shape tried earlier keeps its place. Attempts that stop at
    // positions 40, 52 and 52 report the second. The one that got furthest most likely shows where
    // the damage is, while the others may have failed just for being the wrong shape.
    if (!furthest || decoder.cursor().position() > furthest_position) {
      furthest = std::move(m).error();
      furthest_position = decoder.cursor().position();
      furthest_shape = shape;
    }
  }
  // The attempt's message starts with `what` too: say it once.
  std::string_view detail = furthest->message();
  // The text is cut only when `what` is followed by ": ", so a message that merely begins with the
  // same letters stays whole. With "WAL record" 10 + 2 = 12 characters go.
  if (detail.starts_with(what) && detail.substr(what.size()).starts_with(": ")) detail.remove_prefix(what.size() + 2);
  return fail(Error::corruption(
      fmt::format("{}: no record shape reads the untagged payload of {} bytes; {} reads furthest: {}", what,
                  payload.size(), wal_shape_name(furthest_shape), detail)));
}

}  // namespace hx
