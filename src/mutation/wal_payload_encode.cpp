// Writes a mutation as a log record payload (layout in wal_payload.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "mutation/wal_payload.h"
#include "mutation/wal_record_shape.h"
#include "types/value_text.h"

namespace hx {
namespace {

using VK = Value::Kind;
using wal::ShapeLayout;

// Writes into a buffer it does not own from `end` on, so the log can encode
// a statement's records straight into its frame. The buffer grows as needed
// and never shrinks here: a frame reused from statement to statement is
// written in place, with no resize per field.
class Encoder {
 public:
  // Holds the buffer and `end` by reference, so both must outlive the encoder, and the caller's
  // own `end` moves with each write.
  Encoder(ShapeLayout layout, Bytes& out, std::size_t& end) : layout_(layout), out_(out), end_(end) {}

  // Writes no length, so a reader has to know the size from elsewhere; bytes() is the form with a
  // count in front.
  void raw(std::span<const std::uint8_t> bytes) {
    // memcpy needs valid pointers even for zero bytes, and an empty span may hold a null one.
    if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
  }

  // Little-endian whatever the host's byte order, as wide as T. An int32 of -2 becomes 0xFFFFFFFE
  // and is written FE FF FF FF. The argument's type thus fixes the field's width: changing a
  // member's type changes the layout.
  template <typename T>
  void le(T value) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    const auto u = static_cast<U>(value);
    std::uint8_t* p = extend(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  void boolean(bool b) { *extend(1) = b ? 1 : 0; }
  void present(bool p) { *extend(1) = p ? 1 : 0; }
  // Widened to 64 bits, so a count takes eight bytes even where size_t is smaller.
  void count(std::size_t n) { le(static_cast<std::uint64_t>(n)); }
  void text(std::string_view s) {
    count(s.size());
    if (!s.empty()) std::memcpy(extend(s.size()), s.data(), s.size());
  }
  void bytes(std::span<const std::uint8_t> b) {
    count(b.size());
    raw(b);
  }
  // One presence byte, then the value only if there is one. The width follows T, not the method's
  // name.
  template <typename T>
  void optional_u32(const std::optional<T>& v) {
    present(v.has_value());
    if (v) le(*v);
  }
  void deletion(const MutationDeletion& d) {
    le(d.marked_for_delete_at);
    le(d.local_deletion_time);
  }

  Status value(const Value& v, int depth);
  Status key_entries(const std::vector<std::pair<std::string, Value>>& entries);
  Status bound(const RangeTombstoneBound& b);
  Status cell_operation(const CellOperation& op);
  Status mutation(const Mutation& m);

 private:
  // `n` more bytes at the end, to be written.
  std::uint8_t* extend(std::size_t n) {
    // Needs end_ <= out_.size(): the subtraction is unsigned and would wrap to a huge number
    // otherwise, skipping the growth. The returned pointer holds only until the next extend(),
    // which may move the buffer.
    if (out_.size() - end_ < n) [[unlikely]] grow(n);
    std::uint8_t* p = out_.data() + end_;
    end_ += n;
    return p;
  }
  // Doubling keeps the number of resizes low over many small fields. With size 100, end 90 and n
  // 20 the new size is max(110, 200) = 200; an empty buffer gets exactly n bytes.
  [[gnu::noinline]] void grow(std::size_t n) { out_.resize(std::max(end_ + n, 2 * out_.size())); }

  ShapeLayout layout_;
  Bytes& out_;
  std::size_t& end_;
};

Error refuse(std::string_view message) { return Error::invalid_input(std::string(message)); }

Status Encoder::value(const Value& v, int depth) {
  // Callers outside this method start at depth 1, so a value at the limit itself is still written
  // and one level more is refused. This also bounds the recursion.
  if (depth > kMaxWalValueNesting) {
    return fail(refuse(fmt::format("value nested deeper than {} levels", kMaxWalValueNesting)));
  }
  const VK kind = v.kind();
  if (kind == VK::Json) {
    // Json has no log form: its document tree carries no kind tags to read
    // it back by, and no statement makes one.
    return fail(refuse(fmt::format("a Json value has no log encoding: {}", debug_value(v))));
  }
  // The enum's number goes into the record, so renumbering the kinds would change what existing
  // records mean.
  le(static_cast<std::uint32_t>(kind));
  switch (kind) {
    case VK::Null: return {};
    case VK::Boolean: boolean(v.get<VK::Boolean>()); return {};
    case VK::Integer: le(v.get<VK::Integer>()); return {};
    case VK::BigInt: le(v.get<VK::BigInt>()); return {};
    case VK::Counter: le(v.get<VK::Counter>()); return {};
    // Copies the bit pattern, so -0.0 and NaN payloads are kept exactly. Float takes eight bytes
    // here, Float32 four.
    case VK::Float: le(std::bit_cast<std::uint64_t>(v.get<VK::Float>())); return {};
    case VK::Text: text(v.get<VK::Text>()); return {};
    case VK::Blob: bytes(v.get<VK::Blob>()); return {};
    case VK::Timestamp: le(v.get<VK::Timestamp>()); return {};
    case VK::Date: le(v.get<VK::Date>()); return {};
    case VK::Time: le(v.get<VK::Time>()); return {};
    // Written without a length, unlike a Blob.
    case VK::Uuid: raw(v.get<VK::Uuid>()); return {};
    case VK::Varint: bytes(v.get<VK::Varint>()); return {};
    case VK::Decimal:
      le(v.get<VK::Decimal>().scale);
      bytes(v.get<VK::Decimal>().unscaled);
      return {};
    case VK::Duration: {
      const DurationValue& d = v.get<VK::Duration>();
      le(d.months);
      le(d.days);
      le(d.nanos);
      return {};
    }
    case VK::TinyInt: le(v.get<VK::TinyInt>()); return {};
    case VK::SmallInt: le(v.get<VK::SmallInt>()); return {};
    case VK::Float32: le(std::bit_cast<std::uint32_t>(v.get<VK::Float32>())); return {};
    // The three share one body, since the kind written above already tells them apart. Items keep
    // the container's order and sit one level deeper.
    case VK::List:
    case VK::Set:
    case VK::Tuple: {
      const auto& items =
          kind == VK::List ? v.get<VK::List>() : kind == VK::Set ? v.get<VK::Set>() : v.get<VK::Tuple>();
      count(items.size());
      for (const Value& item : items) HX_TRY(value(item, depth + 1));
      return {};
    }
    case VK::Map:
      count(v.get<VK::Map>().size());
      for (const MapEntry& entry : v.get<VK::Map>()) {
        HX_TRY(value(entry.key, depth + 1));
        HX_TRY(value(entry.value, depth + 1));
      }
      return {};
    case VK::Udt: {
      const UdtValue& udt = v.get<VK::Udt>();
      text(udt.type_name);
      text(udt.keyspace);
      count(udt.fields.size());
      for (const UdtField& field : udt.fields) {
        text(field.name);
        // An absent field differs from a Null one: absent is the single byte 0, Null is the byte 1
        // followed by the four-byte kind.
        present(field.value.has_value());
        if (field.value) HX_TRY(value(*field.value, depth + 1));
      }
      return {};
    }
    // The wrapper counts as a level and writes its own kind before that of the value inside. A
    // frozen list of integers in a cell reaches depth 3: Frozen 1, List 2, Integer 3.
    case VK::Frozen: return value(*v.get<VK::Frozen>(), depth + 1);
    case VK::Tombstone: {
      const TombstoneInfo& t = v.get<VK::Tombstone>();
      le(t.deletion_time);
      le(static_cast<std::uint32_t>(t.tombstone_type));
      le(t.local_deletion_time);
      present(t.ttl.has_value());
      if (t.ttl) le(*t.ttl);
      present(t.range_start.has_value());
      if (t.range_start) bytes(t.range_start->bytes);
      present(t.range_end.has_value());
      if (t.range_end) bytes(t.range_end->bytes);
      return {};
    }
    case VK::Inet: bytes(v.get<VK::Inet>()); return {};
    // The kind is already in the buffer at this point; write_wal_record undoes that by putting
    // `end` back.
    default:
      // A kind added after this layout was fixed: it needs a new version.
      return fail(refuse(fmt::format("value kind {} has no log encoding", static_cast<int>(kind))));
  }
}

// Shared by partition keys, clustering keys and range bounds. The entries are written in the order
// given, and their values start at depth 1.
Status Encoder::key_entries(const std::vector<std::pair<std::string, Value>>& entries) {
  count(entries.size());
  for (const auto& [column, v] : entries) {
    text(column);
    HX_TRY(value(v, 1));
  }
  return {};
}

Status Encoder::bound(const RangeTombstoneBound& b) {
  le(static_cast<std::uint32_t>(b.kind));
  // A bound of another kind is its four-byte kind alone, and its `clustering` is not written.
  if (b.kind == RangeTombstoneBound::Kind::Inclusive || b.kind == RangeTombstoneBound::Kind::Exclusive) {
    return key_entries(b.clustering);
  }
  return {};
}

Status Encoder::cell_operation(const CellOperation& operation) {
  // The operation's tag is its position in the variant, so reordering the alternatives, or
  // inserting one before the end, would change the meaning of existing records.
  le(static_cast<std::uint32_t>(operation.op.index()));
  return std::visit(
      [&](const auto& op) -> Status {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, CellOperation::Write>) {
          text(op.column);
          return value(op.value, 1);
        } else if constexpr (std::is_same_v<T, CellOperation::WriteWithTtl>) {
          text(op.column);
          HX_TRY(value(op.value, 1));
          le(op.ttl);
          // Of the layouts, only Tagged sets carries_expiry, and it sets `tagged` too, so
          // tagged_rule_broken has already refused a missing time.
          if (layout_.carries_expiry) {
            le(*op.local_expiration_time);  // present: checked before anything was written
          }
          return {};
        } else if constexpr (std::is_same_v<T, CellOperation::DeleteColumn>) {
          text(op.column);
          // The legacy form ends after the column. uncarried() refuses a mutation whose deletion
          // time would be lost here.
          if (!layout_.legacy_delete_column) optional_u32(op.local_deletion_time);
          return {};
        } else if constexpr (std::is_same_v<T, CellOperation::DeleteRow>) {
          return {};
        } else if constexpr (std::is_same_v<T, CellOperation::WriteComplexElement>) {
          text(op.column);
          bytes(op.cell_path);
          present(op.value.has_value());
          if (op.value) HX_TRY(value(*op.value, 1));
          le(op.timestamp);
          optional_u32(op.ttl);
          optional_u32(op.local_deletion_time);
          boolean(op.deleted);
          return {};
        } else {
          // A new alternative in the variant stops the build here instead of being written as a
          // DeleteComplexColumn.
          static_assert(std::is_same_v<T, CellOperation::DeleteComplexColumn>);
          text(op.column);
          le(op.marked_for_delete_at);
          le(op.local_deletion_time);
          return {};
        }
      },
      operation.op);
}

// What `m` holds that a record of `layout` cannot carry, if anything.
std::optional<std::string> uncarried(const Mutation& m, ShapeLayout layout) {
  // A tagged record has room for all the fields checked below, so only its TTL and expiry rules
  // can stop it. The remaining checks are for untagged shapes, where a field without a place is
  // refused rather than silently dropped.
  if (layout.tagged) return wal::tagged_rule_broken(m);
  if (m.local_expiration_time) return std::string("an untagged record cannot carry the mutation's expiration time");
  for (const CellOperation& operation : m.operations) {
    if (const auto* w = std::get_if<CellOperation::WriteWithTtl>(&operation.op); w && w->local_expiration_time) {
      return fmt::format("an untagged record cannot carry the expiration time of '{}'", w->column);
    }
    if (const auto* d = std::get_if<CellOperation::DeleteColumn>(&operation.op);
        d && d->local_deletion_time && layout.legacy_delete_column) {
      return fmt::format("a legacy record cannot carry the deletion time of '{}'", d->column);
    }
  }
  // The numbers are element positions. Legacy ends at 7 and fails on any of these three fields;
  // PreRowTombstone ends at 8, so it takes the deletion time but not the other two.
  if (layout.last_element < 8 && m.local_deletion_time) return std::string("the shape has no local deletion time");
  if (layout.last_element < 9 && m.row_tombstone) return std::string("the shape has no row tombstone");
  if (layout.last_element < 10 && m.column_write_timestamps) {
    return std::string("the shape has no column write timestamps");
  }
  return std::nullopt;
}

// Fields carry no names or tags, so their order is the format. Keyspace and table together make
// element 0, the partition key is 1, and so on up to the range tombstones at 7.
Status Encoder::mutation(const Mutation& m) {
  text(m.keyspace);
  text(m.table);
  HX_TRY(key_entries(m.partition_key.values));
  present(m.clustering_key.has_value());
  if (m.clustering_key) HX_TRY(key_entries(m.clustering_key->values));
  count(m.operations.size());
  for (const CellOperation& op : m.operations) HX_TRY(cell_operation(op));
  le(m.write_timestamp);
  present(m.ttl.has_value());
  // An expiry without a TTL would go unwritten here, but uncarried() has refused that case for
  // tagged and untagged records alike.
  if (m.ttl) {
    le(*m.ttl);
    if (layout_.carries_expiry) le(*m.local_expiration_time);  // present: checked first
  }
  present(m.partition_deletion.has_value());
  if (m.partition_deletion) deletion(*m.partition_deletion);
  count(m.range_tombstones.size());
  for (const RangeTombstone& rt : m.range_tombstones) {
    HX_TRY(bound(rt.start));
    HX_TRY(bound(rt.end));
    le(rt.marked_for_delete_at);
    le(rt.local_deletion_time);
  }
  // From here on a shape simply stops after its last element. Legacy adds nothing more, while a
  // shape that has the element spends a zero byte even when the value is absent.
  if (layout_.last_element >= 8) optional_u32(m.local_deletion_time);
  if (layout_.last_element >= 9) {
    present(m.row_tombstone.has_value());
    if (m.row_tombstone) deletion(*m.row_tombstone);
  }
  if (layout_.last_element >= 10) {
    // An empty map is not the same as an absent one: it is written as present with a count of 0.
    present(m.column_write_timestamps.has_value());
    if (m.column_write_timestamps) {
      // A std::map: the names come out ascending and once each, as a tagged
      // record requires.
      count(m.column_write_timestamps->size());
      for (const auto& [column, timestamp] : *m.column_write_timestamps) {
        text(column);
        le(timestamp);
      }
    }
  }
  return {};
}

}  // namespace

// On success the record lies between the old and the new `end`, and `out` may be longer than that.
// On failure `end` is back where it was, though the buffer may have grown and the bytes past `end`
// may have changed.
Status write_wal_record(Bytes& out, std::size_t& end, const Mutation& mutation, WalShape shape) {
  const ShapeLayout layout = wal::layout_of(shape);
  const auto context = [&](const Error& e) {
    return Error::invalid_input(fmt::format("WAL record ({} shape) of {}.{}: {}", wal_shape_name(shape),
                                            mutation.keyspace, mutation.table, e.message()));
  };
  // Must come before the encoder runs, which dereferences the expiry times without looking.
  if (auto problem = uncarried(mutation, layout)) return fail(context(refuse(*problem)));
  const std::size_t start = end;
  Encoder encoder(layout, out, end);
  // Magic and version take kTagBytes, eight in all. An untagged record starts directly with the
  // keyspace's length.
  if (layout.tagged) {
    encoder.raw(wal::kTagMagic);
    encoder.le(wal::kTaggedVersion);
  }
  if (auto status = encoder.mutation(mutation); !status) {
    end = start;
    return fail(context(status.error()));
  }
  return {};
}

Status append_wal_record(Bytes& out, const Mutation& mutation, WalShape shape) {
  std::size_t end = out.size();
  // The status is kept, not returned at once, so the trim below runs on failure too and gives
  // `out` its old length back. With 100 bytes in `out` and a 30-byte record, the first write grows
  // it to 200 and the trim leaves 130.
  const Status written = write_wal_record(out, end, mutation, shape);
  out.resize(end);
  return written;
}

Result<Bytes> encode_wal_record(const Mutation& mutation, WalShape shape) {
  Bytes out;
  HX_TRY(append_wal_record(out, mutation, shape));
  return out;
}

}  // namespace hx
