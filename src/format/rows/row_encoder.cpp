/*
 * Writes rows, range tombstone markers and whole partitions as bytes in Cassandra's "nb" row
 * format. Each row or marker body is built in a reusable buffer first, because its size stands
 * before it in the output; times and TTLs are stored as differences from the minima in the
 * context. PartitionEncoder drives the rest: begin writes the key, partition deletion and static
 * row, then one add or add_live_row per unfiltered in clustering order, then finish. As it goes it
 * tracks where the previous unfiltered started and which range deletion is open, and cuts the
 * partition into index blocks. Positions it records are relative to the start of the partition.
 */
#include "format/rows/row_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "format/rows/clustering_prefix.h"
#include "format/rows/column_subset.h"
#include "format/values/value_encoder.h"

namespace hx {
namespace {

namespace uf = unfiltered_flags;
namespace cf = cell_flags;

// The key length is written as an unsigned 16-bit number, so 65535 is the largest length it can
// hold.
constexpr std::uint64_t kMaxKeyLength = 65535;
constexpr std::uint8_t kMarkerFlags = uf::kIsMarker;

// The subtraction is done unsigned because a signed one could overflow, which is undefined. A
// timestamp below the minimum wraps: 5 against a minimum of 7 is written as 2^64 - 2, and adding
// the minimum back modulo 2^64 gives 5 again.
void put_timestamp(std::int64_t ts, const EncodingMinima& m, ByteWriter& out) {
  out.unsigned_vint(static_cast<std::uint64_t>(ts) - static_cast<std::uint64_t>(m.min_timestamp));
}

// Cassandra subtracts in 32 bits and widens the (possibly negative) result.
void put_local_time(std::int32_t ldt, const EncodingMinima& m, ByteWriter& out) {
  // With a time of 100 and a minimum of 200 the difference is -100; it is sign-extended to 64 bits
  // and so takes the longest vint, nine bytes. Widening before subtracting would give other bytes
  // whenever the 32-bit difference wraps.
  const auto diff = static_cast<std::int32_t>(static_cast<std::uint32_t>(ldt) -
                                              static_cast<std::uint32_t>(m.min_local_deletion_time));
  out.unsigned_vint(static_cast<std::uint64_t>(static_cast<std::int64_t>(diff)));
}

// Follows the same 32-bit subtraction and sign extension as put_local_time, so a TTL below the
// minimum is still written, at the cost of a nine-byte vint.
void put_ttl(std::int32_t ttl, const EncodingMinima& m, ByteWriter& out) {
  const auto diff =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(ttl) - static_cast<std::uint32_t>(m.min_ttl));
  out.unsigned_vint(static_cast<std::uint64_t>(static_cast<std::int64_t>(diff)));
}

// Writes the timestamp before the local time, and can fail between the two when the local time
// does not fit. Its callers here write into a scratch body, so a half-written deletion never
// reaches the partition's output. `what` names the field in the error.
Status put_deletion(const DeletionTime& d, const EncodingMinima& m, ByteWriter& out, std::string_view what) {
  put_timestamp(d.marked_for_delete_at, m, out);
  HX_ASSIGN_OR_RETURN(const std::int32_t ldt, nb_local_time(d.local_deletion_time, what));
  put_local_time(ldt, m, out);
  return {};
}

// Fills the deletion slot of a complex column that has no deletion of its own, in a row where
// another complex column has one.
const DeletionTime kLiveDeletion{kLiveMarkedForDeleteAt, std::numeric_limits<std::int32_t>::max()};

// A writer over a buffer kept by the thread between calls, so that encoding
// a cell or a row body allocates nothing once the buffers have grown. Scopes
// nest (a row body holds cells), so each scope takes its own buffer.
class Scratch {
 public:
  // Takes the most recently returned buffer, or starts an empty one when the pool has none left.
  // Clearing it keeps its capacity, which is what saves the allocation.
  explicit Scratch(std::vector<std::vector<std::uint8_t>>& pool) : pool_(pool) {
    std::vector<std::uint8_t> buffer;
    if (!pool_.empty()) {
      buffer = std::move(pool_.back());
      pool_.pop_back();
    }
    buffer.clear();
    writer_ = ByteWriter(std::move(buffer));
  }
  // Gives the buffer back on every way out of the scope, early error returns included. Views into
  // the writer must not outlive the Scratch, since the next scope to open may reuse the same
  // storage.
  ~Scratch() { pool_.push_back(writer_.take()); }
  // A copy would hand a second buffer to the pool for one taken, so each Scratch stays tied to its
  // scope.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  ByteWriter& operator*() { return writer_; }
  ByteWriter* operator->() { return &writer_; }

 private:
  std::vector<std::vector<std::uint8_t>>& pool_;
  ByteWriter writer_;
};

// One pool for each thread, so no lock is needed. It grows to the deepest nesting reached, for
// example a row body, a cell path and a cell value at once.
std::vector<std::vector<std::uint8_t>>& scratch_pool() {
  thread_local std::vector<std::vector<std::uint8_t>> pool;
  return pool;
}

// Null counts as empty here, so code that must tell the two apart has to test for null first.
// Kinds not listed return false even if they encode to no bytes; encode_cell catches those by the
// encoded size.
bool value_is_empty(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Empty: return true;
    case Value::Kind::Text: return v.get<Value::Kind::Text>().empty();
    case Value::Kind::Blob: return v.get<Value::Kind::Blob>().empty();
    default: return false;
  }
}

// The type of a complex cell's value, or null for a set (no value).
const CqlType* complex_value_type(const ColumnInfo& column, const Value& path, std::string_view what,
                                  Status& status) {
  // Null is returned both for a set and for a bad user-type path, so the caller has to look at
  // `status` before it trusts the result.
  switch (column.complex) {
    case ComplexKind::List:
    case ComplexKind::Map: return &column.value_type;
    case ComplexKind::Set: return nullptr;
    case ComplexKind::Udt: {
      // The path is used as an index into the field types: a type with three fields accepts 0, 1
      // and 2. Kind and sign are tested before the cast to size_t, which would turn -1 into a huge
      // index.
      if (path.kind() != Value::Kind::SmallInt || path.get<Value::Kind::SmallInt>() < 0 ||
          static_cast<size_t>(path.get<Value::Kind::SmallInt>()) >= column.field_types.size()) {
        status = fail(Error::invalid_input(fmt::format("{}: a user-type cell's path must be a field index", what)));
        return nullptr;
      }
      return &column.field_types[static_cast<size_t>(path.get<Value::Kind::SmallInt>())];
    }
    case ComplexKind::None: break;
  }
  return &column.type;
}

// A cell's parts, so that a cell held in a Row and a live cell taken straight
// from a write are encoded by the same code.
struct CellParts {
  // encode_cell reads only the deleted bit from here; the other bits of the written flag byte are
  // worked out again from the remaining fields and the row's liveness.
  std::uint8_t flags = 0;
  std::int64_t timestamp = 0;
  // Read only for a deleted or expiring cell.
  std::int64_t local_deletion_time = 0;
  // Non-zero makes the cell an expiring one, unless it is deleted: deletion wins and no TTL is
  // written.
  std::int32_t ttl = 0;
  // Read only for cells of complex columns, where it must not be null.
  const Value* path = nullptr;
  // Must point to a Value for a live cell, even when that Value is null; it is not read for a
  // deleted cell.
  const Value* value = nullptr;
  // A counter's context as stored: its shards are what the cell is, and a
  // Value (the total) does not carry them. Only a merged cell has it.
  const Bytes* counter_context = nullptr;
};

// Gives encode_live_row a path to point at. It is never encoded, because that function refuses
// complex columns.
const Value kNoCellPath;

// Cassandra's unsigned vint (as write_unsigned_vint), at `p`, which has room.
std::uint8_t* put_raw_vint(std::uint8_t* p, std::uint64_t value) {
  // The size k is the number of leading one bits in the first byte plus one. For 300, k is 2: the
  // first byte is 0x80 with the top bits of the value, 0x81, and the second is 0x2C.
  const int k = unsigned_vint_size(value);
  if (k == 1) {
    *p = static_cast<std::uint8_t>(value);
    return p + 1;
  }
  // Nine bytes need their own branch: the first byte is all ones and holds no value bits, and the
  // general formula below would shift by 64 and by a negative count.
  if (k == 9) {
    *p++ = 0xFF;
    for (int shift = 56; shift >= 0; shift -= 8) *p++ = static_cast<std::uint8_t>(value >> shift);
    return p;
  }
  *p++ = static_cast<std::uint8_t>(((0xFFu << (9 - k)) & 0xFFu) | ((value >> (8 * (k - 1))) & ((1u << (8 - k)) - 1)));
  // The remaining k - 1 bytes follow, most significant first.
  for (int i = k - 2; i >= 0; --i) *p++ = static_cast<std::uint8_t>(value >> (8 * i));
  return p;
}

// Writes the value's bytes from the most significant down, whatever the machine's byte order. U
// has to be unsigned so that the shifts bring in zeros; callers cast signed values first.
template <typename U>
std::uint8_t* put_raw_be(std::uint8_t* p, U value) {
  for (int i = static_cast<int>(sizeof(U)) - 1; i >= 0; --i) *p++ = static_cast<std::uint8_t>(value >> (8 * i));
  return p;
}

// Writes a flag byte, then whichever of timestamp, local time, TTL and path are not left out, then
// the value. `liveness` must be the one written in the same row, since a cell equal to it stores a
// flag in place of its own times. On failure part of the cell may already be in `out`, so the
// caller has to give up the output.
Status encode_cell(const CellParts& cell, const ColumnInfo& column, const LivenessInfo& liveness,
                   const RowEncodeContext& context, ByteWriter& out) {
  const std::string_view what = column.name;
  const bool deleted = (cell.flags & cf::kIsDeleted) != 0;
  const bool expiring = !deleted && cell.ttl != 0;
  const bool complex = column.complex != ComplexKind::None;

  // Takes a pooled buffer for complex columns alone. It lives to the end of the function because
  // `header` copies the path from it, and the path's length has to go out before its bytes.
  std::optional<Scratch> path_scratch;
  ByteWriter* path = nullptr;
  const CqlType* value_type = &column.type;
  if (complex) {
    path_scratch.emplace(scratch_pool());
    path = &**path_scratch;
    HX_TRY(append_cassandra_value(column.path_type, *cell.path, context.values, *path, what));
    Status status;
    value_type = complex_value_type(column, *cell.path, what, status);
    // Checked before `value_type` is used: a null type with a good status means a set element,
    // whose data is all in the path.
    HX_TRY(status);
  }
  std::int32_t ldt = 0;
  // Converted ahead of the header, so that a time the format cannot hold fails before any byte of
  // this cell is written.
  if (deleted || expiring) {
    HX_ASSIGN_OR_RETURN(ldt, nb_local_time(cell.local_deletion_time, what));
  }
  const bool use_row_timestamp = !liveness.empty() && cell.timestamp == liveness.timestamp;
  // One flag leaves out both the TTL and the expiry, so both have to match the row's. A cell with
  // the row's TTL but written a second later keeps its own pair.
  const bool use_row_ttl = expiring && liveness.expiring() && cell.ttl == liveness.ttl &&
                           cell.local_deletion_time == liveness.local_expiration_time;
  // Called exactly once on each successful path, when it is known whether value bytes follow. The
  // order of the fields is fixed by the format: flags, timestamp, local time, TTL, path.
  auto header = [&](bool has_value) {
    std::uint8_t flags = 0;
    if (!has_value) flags |= cf::kHasEmptyValue;
    if (deleted) {
      flags |= cf::kIsDeleted;
    } else if (expiring) {
      flags |= cf::kIsExpiring;
    }
    if (use_row_timestamp) flags |= cf::kUseRowTimestamp;
    if (use_row_ttl) flags |= cf::kUseRowTtl;
    out.u8(flags);
    if (!use_row_timestamp) put_timestamp(cell.timestamp, context.minima, out);
    if ((deleted || expiring) && !use_row_ttl) put_local_time(ldt, context.minima, out);
    if (expiring && !use_row_ttl) put_ttl(cell.ttl, context.minima, out);
    if (path != nullptr) {
      out.unsigned_vint(path->size());
      out.bytes(path->view());
    }
  };

  // Has to come before the ordinary value paths: they would encode the Value, which holds just the
  // total, and lose the shards. A counter cell without a context goes on below.
  if (!deleted && !complex && column.type.kind == CqlType::Kind::Counter && cell.counter_context != nullptr &&
      !cell.counter_context->empty()) {
    header(true);
    out.unsigned_vint(cell.counter_context->size());
    out.bytes(*cell.counter_context);
    return {};
  }
  // False for tombstones, set elements, and null or empty values; such a cell ends with its
  // header, flagged as having no value.
  const bool some_value = !deleted && value_type != nullptr && !value_is_empty(*cell.value);
  // Most cells are written straight into the row: a fixed-width value, or
  // text and bytes whose length is known before they are written.
  if (some_value && !complex) {
    // Fixed-width values carry no length, so a reader steps over them by the type's width alone.
    // One value of the wrong size would shift everything after it, hence the check on the bytes
    // written.
    if (column.fixed_length && *column.fixed_length > 0) {
      header(true);
      const size_t before = out.size();
      HX_TRY(append_cassandra_value(*value_type, *cell.value, context.values, out, what));
      if (out.size() - before != *column.fixed_length) {
        return fail(Error::invalid_input(fmt::format("{}: a value of {} bytes for a type of {}", what,
                                                     out.size() - before, *column.fixed_length)));
      }
      return {};
    }
    const auto kind = value_type->kind;
    const bool text_type = kind == CqlType::Kind::Text || kind == CqlType::Kind::Ascii || kind == CqlType::Kind::Varchar;
    // The kind of the Value is tested along with the column's type, because `get` needs the
    // matching kind. A mismatch falls through to the general encoder, which accepts or refuses it.
    if (text_type && cell.value->kind() == Value::Kind::Text) {
      const std::string& text = cell.value->get<Value::Kind::Text>();
      header(true);
      out.unsigned_vint(text.size());
      out.text(text);
      return {};
    }
    if (kind == CqlType::Kind::Blob && cell.value->kind() == Value::Kind::Blob) {
      const Bytes& blob = cell.value->get<Value::Kind::Blob>();
      header(true);
      out.unsigned_vint(blob.size());
      out.bytes(blob);
      return {};
    }
  }

  // The general path: the value is encoded aside, because both the empty-value flag and the length
  // come before it and are not known until it is done.
  Scratch value_scratch(scratch_pool());
  ByteWriter& value = *value_scratch;
  if (some_value) HX_TRY(append_cassandra_value(*value_type, *cell.value, context.values, value, what));
  const bool has_value = value.size() > 0;
  header(has_value);
  if (has_value) {
    // Inside a complex column a value always has its length in front, even when its type has a
    // fixed width; a simple column leaves the length out for fixed widths.
    if (complex || !column.fixed_length) {
      out.unsigned_vint(value.size());
    } else if (value.size() != *column.fixed_length) {
      return fail(Error::invalid_input(
          fmt::format("{}: a value of {} bytes for a type of {}", what, value.size(), *column.fixed_length)));
    }
    out.bytes(value.view());
  }
  return {};
}

Status encode_cell(const Cell& cell, const ColumnInfo& column, const LivenessInfo& liveness,
                   const RowEncodeContext& context, ByteWriter& out) {
  return encode_cell(
      CellParts{cell.flags, cell.timestamp, cell.local_deletion_time, cell.ttl, &cell.path, &cell.value, &cell.raw_value},
      column, liveness, context, out);
}

// Expects a value that is neither null nor empty: the caller records those in the block header and
// skips them here.
Status append_one_clustering_value(const Value& v, const ClusteringInfo& column, const RowEncodeContext& context,
                                   ByteWriter& out) {
  // A fixed-width value has no length before it: it goes straight out.
  if (column.fixed_length) {
    const size_t before = out.size();
    HX_TRY(append_cassandra_value(column.type, v, context.values, out, column.name));
    if (out.size() - before != *column.fixed_length) {
      return fail(Error::invalid_input(fmt::format("clustering column '{}': a value of {} bytes for a type of {}",
                                                   column.name, out.size() - before, *column.fixed_length)));
    }
    return {};
  }
  Scratch scratch(scratch_pool());
  ByteWriter& bytes = *scratch;
  HX_TRY(append_cassandra_value(column.type, v, context.values, bytes, column.name));
  out.unsigned_vint(bytes.size());
  out.bytes(bytes.view());
  return {};
}

}  // namespace

// The reader turns a negative time into Cassandra's invalid time, which goes
// back as the bits it was read from.
Result<std::int32_t> nb_local_time(std::int64_t t, std::string_view what) {
  // Negative times inside the 32-bit range pass unchanged. The one value above the limit that is
  // accepted is the invalid time, handled next by keeping its low 32 bits.
  if (t >= std::numeric_limits<std::int32_t>::min() && t <= kNbMaxLocalTime) return static_cast<std::int32_t>(t);
  if (t == kInvalidLocalDeletionTime) return static_cast<std::int32_t>(static_cast<std::uint32_t>(t));
  return fail(Error::invalid_input(fmt::format(
      "{}: local deletion time {} is past 2038-01-19, the last second the \"nb\" format can store", what, t)));
}

namespace {

// The values of a clustering, each fetched by `at(i)`: a Row's values and a
// write's named clustering go through the same code.
template <typename At>
Status encode_clustering_by_index(size_t count, At at, const RowEncodeContext& context, ByteWriter& out) {
  const auto& columns = context.layout->clustering;
  // Fewer values than columns are allowed, since a range bound may name just a prefix of the
  // clustering. No values at all write nothing, not even a header.
  if (count > columns.size()) {
    return fail(Error::invalid_input(
        fmt::format("a clustering of {} values for a table of {} clustering columns", count, columns.size())));
  }
  // Each block starts with a 64-bit header holding two bits per value, so a block can hold at most
  // 32 values.
  for (size_t offset = 0; offset < count; offset += kClusteringBlockSize) {
    const size_t limit = std::min(count, offset + kClusteringBlockSize);
    std::uint64_t header = 0;
    for (size_t i = offset; i < limit; ++i) {
      const size_t bit = (i - offset) * 2;
      // Null is tested first because value_is_empty is true for it as well. The lower bit of a
      // pair means empty and the upper one null: (null, 'a', empty) gives 2 + 16 = 18, and just
      // 'a' is written after the header.
      if (at(i).is_null()) {
        header |= std::uint64_t{1} << (bit + 1);
      } else if (value_is_empty(at(i))) {
        header |= std::uint64_t{1} << bit;
      }
    }
    out.unsigned_vint(header);
    for (size_t i = offset; i < limit; ++i) {
      if (value_is_empty(at(i))) continue;
      HX_TRY(append_one_clustering_value(at(i), columns[i], context, out));
    }
  }
  return {};
}

}  // namespace

// Used for the values of a Row or marker; the names in the layout play no part, so the values have
// to be in the order of the table's clustering columns.
Status encode_clustering_values(std::span<const Value> values, const RowEncodeContext& context, ByteWriter& out) {
  return encode_clustering_by_index(values.size(), [&](size_t i) -> const Value& { return values[i]; }, context, out);
}

// The names in `values` are not compared with the layout: position alone decides which column's
// type encodes a value.
Status encode_clustering_values(const Clustering& values, const RowEncodeContext& context, ByteWriter& out) {
  return encode_clustering_by_index(values.size(), [&](size_t i) -> const Value& { return values[i].second; }, context, out);
}

// `present` has one entry for each column of the layout, non-zero where the row holds that column.
// A single 0 stands for all columns present.
void encode_column_subset(std::span<const std::uint8_t> present, ByteWriter& out) {
  const size_t superset = present.size();
  size_t count = 0;
  for (std::uint8_t p : present) count += p != 0;
  if (count == superset) {
    out.unsigned_vint(0);
    return;
  }
  // A set bit marks a missing column, not a present one: with four columns of which 0 and 2 are
  // present, bits 1 and 3 give 10.
  if (superset < kLargeSubsetThreshold) {
    std::uint64_t missing = 0;
    for (size_t i = 0; i < superset; ++i) {
      if (present[i] == 0) missing |= std::uint64_t{1} << i;
    }
    out.unsigned_vint(missing);
    return;
  }
  // The large form writes the number of missing columns, then the shorter list of indexes. Of 100
  // columns, 10 present write 90 and the ten present indexes, while 60 present write 40 and the
  // forty missing ones. A reader works out from the count which list follows, so the `superset /
  // 2` test must not change.
  out.unsigned_vint(superset - count);
  const bool list_present = count < superset / 2;
  for (size_t i = 0; i < superset; ++i) {
    if ((present[i] != 0) == list_present) out.unsigned_vint(i);
  }
}

namespace {

// Flags, clustering, sizes and the body: the frame every clustering row and
// static row is written in.
Status put_row_frame(std::uint8_t flags, std::uint8_t extended, const Clustering* named, const std::vector<Value>* values,
                     const ByteWriter& body, std::uint64_t previous_size, const RowEncodeContext& context,
                     ByteWriter& out) {
  out.u8(flags);
  // Written exactly when `extended` is non-zero, which has to agree with the extension flag the
  // caller put in `flags`; otherwise a reader would take this byte for clustering data.
  if (extended != 0) out.u8(extended);
  const size_t width = context.layout->clustering.size();
  // Both pointers are null for a static row, which has no clustering. A clustering row needs a
  // value for every clustering column, as no count is stored with it.
  if (named != nullptr || values != nullptr) {
    const size_t n = named != nullptr ? named->size() : values->size();
    if (n != width) {
      return fail(Error::invalid_input(
          fmt::format("a row clustering of {} values for a table of {} clustering columns", n, width)));
    }
    HX_TRY(named != nullptr ? encode_clustering_values(*named, context, out)
                            : encode_clustering_values(*values, context, out));
  }
  // The size counts what follows it, including the vint of the previous size. A body of 10 bytes
  // after an unfiltered of 300 bytes gives 12, because 300 takes two bytes.
  out.unsigned_vint(body.size() + static_cast<std::uint64_t>(unsigned_vint_size(previous_size)));
  out.unsigned_vint(previous_size);
  out.bytes(body.view());
  return {};
}

}  // namespace

// Checks the row's columns, works out the flags, builds the body and then frames it. Returns the
// bytes added to `out`. `previous_size` is the distance back to the start of the previous
// unfiltered, and 0 for the static row.
Result<std::uint64_t> encode_row(const Row& row, const RowEncodeContext& context, std::uint64_t previous_size,
                                 ByteWriter& out) {
  const ColumnLayout& layout = *context.layout;
  const std::vector<ColumnInfo>& columns = row.is_static ? layout.statics : layout.regular;
  const EncodingMinima& m = context.minima;

  // The columns the row holds: a complex column needs a cell or a deletion.
  thread_local std::vector<std::uint8_t> present;
  present.assign(columns.size(), 0);
  size_t count = 0;
  bool complex_deletion = false;
  std::int64_t last = -1;
  for (const ColumnCells& cc : row.columns) {
    // Strictly rising indexes also rule out duplicates, so `count` is the true number of columns
    // present and can be compared with the layout's size below.
    if (cc.column >= columns.size() || static_cast<std::int64_t>(cc.column) <= last) {
      return fail(Error::invalid_input(fmt::format("row column {} is out of layout order (of {} columns)", cc.column,
                                                   columns.size())));
    }
    last = cc.column;
    // Added in 64 bits, because a sum of two 32-bit numbers could wrap round and pass the check.
    if (std::uint64_t{cc.first} + cc.count > row.cells.size()) {
      return fail(Error::invalid_input("row column refers to cells the row does not hold"));
    }
    const bool complex = columns[cc.column].complex != ComplexKind::None;
    if (!complex && cc.count != 1) {
      return fail(Error::invalid_input(
          fmt::format("simple column '{}' needs exactly one cell, got {}", columns[cc.column].name, cc.count)));
    }
    // A complex column with neither cells nor a deletion is treated as absent and skipped again
    // when the cells are written.
    if (cc.count == 0 && !cc.complex_deletion) continue;
    present[cc.column] = 1;
    ++count;
    if (complex && cc.complex_deletion) complex_deletion = true;
  }

  std::uint8_t flags = 0;
  std::uint8_t extended = 0;
  if (row.is_static) extended |= uf::kIsStatic;
  // A row without liveness leaves this flag off, and its cells then each store their own
  // timestamp.
  if (!row.liveness.empty()) flags |= uf::kHasTimestamp;
  if (!row.liveness.empty() && row.liveness.expiring()) flags |= uf::kHasTtl;
  if (row.deletion) {
    flags |= uf::kHasDeletion;
    // The shadowable mark qualifies a row deletion, so it is ignored when the row has none.
    if (row.shadowable_deletion) extended |= uf::kHasShadowableDeletion;
  }
  if (complex_deletion) flags |= uf::kHasComplexDeletion;
  // All columns means those of the static or the regular list, whichever the row belongs to. When
  // set, the subset is left out of the body.
  if (count == columns.size()) flags |= uf::kHasAllColumns;
  if (extended != 0) flags |= uf::kExtensionFlag;

  Scratch body_scratch(scratch_pool());
  ByteWriter& body = *body_scratch;
  if (flags & uf::kHasTimestamp) put_timestamp(row.liveness.timestamp, m, body);
  if (flags & uf::kHasTtl) {
    put_ttl(row.liveness.ttl, m, body);
    HX_ASSIGN_OR_RETURN(const std::int32_t expiry, nb_local_time(row.liveness.local_expiration_time, "row liveness"));
    put_local_time(expiry, m, body);
  }
  if (row.deletion) HX_TRY(put_deletion(*row.deletion, m, body, "row deletion"));
  // The subset goes after the liveness and the row deletion and before the first cell, as a reader
  // needs it to know which column each cell belongs to.
  if (!(flags & uf::kHasAllColumns)) encode_column_subset(present, body);
  for (const ColumnCells& cc : row.columns) {
    if (!present[cc.column]) continue;
    const ColumnInfo& column = columns[cc.column];
    if (column.complex == ComplexKind::None) {
      HX_TRY(encode_cell(row.cells[cc.first], column, row.liveness, context, body));
      continue;
    }
    // The flag is for the whole row: once one complex column has a deletion, each complex column
    // present writes one, with the live value where it has none.
    if (complex_deletion) {
      HX_TRY(put_deletion(cc.complex_deletion.value_or(kLiveDeletion), m, body, column.name));
    }
    body.unsigned_vint(cc.count);
    for (std::uint32_t i = 0; i < cc.count; ++i) {
      HX_TRY(encode_cell(row.cells[cc.first + i], column, row.liveness, context, body));
    }
  }

  // Taken after the body is built, as the body went to its own buffer; the returned size covers
  // the flags up to the last body byte.
  const size_t start = out.size();
  HX_TRY(put_row_frame(flags, extended, nullptr, row.is_static ? nullptr : &row.clustering, body, previous_size, context,
                       out));
  return out.size() - start;
}

Result<std::uint64_t> encode_marker(const RangeTombstoneMarker& marker, const RowEncodeContext& context,
                                    std::uint64_t previous_size, ByteWriter& out) {
  // The two clustering kinds belong to rows, and the kind is written as one byte whose largest
  // accepted value is 7.
  if (marker.kind == BoundKind::Clustering || marker.kind == BoundKind::StaticClustering ||
      static_cast<std::uint8_t>(marker.kind) > 7) {
    return fail(Error::invalid_input("a range tombstone marker needs a bound or boundary kind"));
  }
  if (marker.is_boundary() != marker.open_deletion.has_value()) {
    return fail(Error::invalid_input("a boundary marker needs both deletions, a bound only one"));
  }
  Scratch body_scratch(scratch_pool());
  ByteWriter& body = *body_scratch;
  // Part of the body here, unlike in put_row_frame, so `body.size()` already counts it and the
  // bytes come out in the same order.
  body.unsigned_vint(previous_size);
  // For a boundary the deletion of the range being closed comes first and that of the range being
  // opened second.
  HX_TRY(put_deletion(marker.deletion, context.minima, body, "range tombstone"));
  if (marker.open_deletion) HX_TRY(put_deletion(*marker.open_deletion, context.minima, body, "range tombstone"));

  const size_t start = out.size();
  out.u8(kMarkerFlags);
  out.u8(static_cast<std::uint8_t>(marker.kind));
  // A marker stores how many values it has because its clustering may be a prefix; rows have no
  // such count.
  out.u16_be(static_cast<std::uint16_t>(marker.clustering.size()));
  HX_TRY(encode_clustering_values(marker.clustering, context, out));
  out.unsigned_vint(body.size());
  out.bytes(body.view());
  return out.size() - start;
}

// Gives the bytes encode_row would for a row of live, non-expiring cells in simple columns,
// without building a Row. `body` is a buffer the caller keeps between rows; its old content is
// discarded.
Result<std::uint64_t> encode_live_row(const Clustering& clustering, std::int64_t liveness_timestamp,
                                      std::span<const LiveCellRef> cells, const RowEncodeContext& context,
                                      std::uint64_t previous_size, ByteWriter& body, ByteWriter& out) {
  const std::vector<ColumnInfo>& columns = context.layout->regular;
  std::int64_t last = -1;
  for (const LiveCellRef& c : cells) {
    if (c.column >= columns.size() || static_cast<std::int64_t>(c.column) <= last) {
      return fail(Error::invalid_input(
          fmt::format("row column {} is out of layout order (of {} columns)", c.column, columns.size())));
    }
    if (columns[c.column].complex != ComplexKind::None) {
      return fail(Error::invalid_input(
          fmt::format("column '{}' holds a collection or user type, not one cell", columns[c.column].name)));
    }
    last = c.column;
  }
  LivenessInfo liveness;
  liveness.timestamp = liveness_timestamp;
  std::uint8_t flags = 0;
  if (!liveness.empty()) flags |= uf::kHasTimestamp;
  // Equal sizes are enough, because the loop above has shown the column indexes to be valid and
  // strictly rising.
  const bool all = cells.size() == columns.size();
  if (all) flags |= uf::kHasAllColumns;

  {
    // Emptied by taking the storage out and wrapping it again, so the capacity from earlier rows
    // is kept.
    std::vector<std::uint8_t> buffer = body.take();
    buffer.clear();
    body = ByteWriter(std::move(buffer));
  }
  if (!liveness.empty()) put_timestamp(liveness.timestamp, context.minima, body);
  if (!all) {
    thread_local std::vector<std::uint8_t> present;
    present.assign(columns.size(), 0);
    for (const LiveCellRef& c : cells) present[c.column] = 1;
    encode_column_subset(present, body);
  }
  // The cells of the common types go into the buffer through a pointer;
  // the others, and a value of another kind, through encode_cell.
  std::vector<std::uint8_t> buffer = body.take();
  // From here `n` is the end of the written bytes, while `buffer.size()` may be larger: the rest
  // is room to write into and has to be cut off before the buffer is used as data.
  size_t n = buffer.size();
  for (const LiveCellRef& c : cells) {
    const ColumnInfo& column = columns[c.column];
    const Value& v = *c.value;
    std::uint64_t fixed = 0;
    const std::string* text = nullptr;
    // Sets `fixed` or `text` when the value's kind is the one the column's type expects. Null and
    // empty values match neither, so encode_cell writes them with the empty-value flag.
    switch (column.type.kind) {
      case CqlType::Kind::Int: fixed = v.kind() == Value::Kind::Integer ? 4 : 0; break;
      case CqlType::Kind::BigInt: fixed = v.kind() == Value::Kind::BigInt ? 8 : 0; break;
      case CqlType::Kind::Timestamp: fixed = v.kind() == Value::Kind::Timestamp ? 8 : 0; break;
      case CqlType::Kind::Double: fixed = v.kind() == Value::Kind::Float ? 8 : 0; break;
      case CqlType::Kind::Uuid: fixed = v.kind() == Value::Kind::Uuid ? 16 : 0; break;
      case CqlType::Kind::Text:
      case CqlType::Kind::Varchar:
      case CqlType::Kind::Ascii:
        if (v.kind() == Value::Kind::Text && !v.get<Value::Kind::Text>().empty()) text = &v.get<Value::Kind::Text>();
        break;
      default: break;
    }
    // The width is also compared with the layout's, so a column that has no fixed length, or
    // another one, takes the general path.
    if ((fixed == 0 || column.fixed_length != fixed) && text == nullptr) {
      // Cuts off the spare room first, since the writer appends at the end of the vector and not
      // at `n`.
      buffer.resize(n);
      ByteWriter w(std::move(buffer));
      HX_TRY(encode_cell(CellParts{0, c.timestamp, 0, 0, &kNoCellPath, c.value}, column, liveness, context, w));
      buffer = w.take();
      n = buffer.size();
      continue;
    }
    // The most one cell can take: a flag byte, a timestamp vint, then either a length vint and the
    // text or the fixed width. The writes below go through a bare pointer without further checks,
    // so this bound must cover them all.
    const size_t most = 1 + kMaxVintSize + (text != nullptr ? kMaxVintSize + text->size() : fixed);
    // At least doubles the size when it grows, so that a row with many cells is not resized for
    // each one. `p` is taken afterwards, because a resize may move the storage.
    if (buffer.size() < n + most) buffer.resize(std::max(n + most, 2 * buffer.size()));
    std::uint8_t* p = buffer.data() + n;
    // The same choice encode_cell makes. The cell is live, has a value and does not expire, so no
    // other flag can apply.
    const bool row_timestamp = !liveness.empty() && c.timestamp == liveness.timestamp;
    *p++ = row_timestamp ? cf::kUseRowTimestamp : 0;
    if (!row_timestamp) {
      p = put_raw_vint(p, static_cast<std::uint64_t>(c.timestamp) - static_cast<std::uint64_t>(context.minima.min_timestamp));
    }
    if (text != nullptr) {
      p = put_raw_vint(p, text->size());
      std::memcpy(p, text->data(), text->size());
      p += text->size();
    } else {
      // The kinds were matched to the column types above, so a UUID is the one left for the
      // default case.
      switch (v.kind()) {
        case Value::Kind::Integer: p = put_raw_be(p, static_cast<std::uint32_t>(v.get<Value::Kind::Integer>())); break;
        case Value::Kind::BigInt: p = put_raw_be(p, static_cast<std::uint64_t>(v.get<Value::Kind::BigInt>())); break;
        case Value::Kind::Timestamp: p = put_raw_be(p, static_cast<std::uint64_t>(v.get<Value::Kind::Timestamp>())); break;
        case Value::Kind::Float: p = put_raw_be(p, std::bit_cast<std::uint64_t>(v.get<Value::Kind::Float>())); break;
        default: {
          const Uuid& u = v.get<Value::Kind::Uuid>();
          std::memcpy(p, u.data(), u.size());
          p += u.size();
        }
      }
    }
    n = static_cast<size_t>(p - buffer.data());
  }
  // Drops the spare room so that `body.size()`, which goes into the frame, counts just the bytes
  // written.
  buffer.resize(n);
  body = ByteWriter(std::move(buffer));
  const size_t start = out.size();
  HX_TRY(put_row_frame(flags, 0, &clustering, nullptr, body, previous_size, context, out));
  return out.size() - start;
}

// Nothing is written until begin. The encoder adds to the end of `out`, and no one else may write
// there between begin and finish, as positions are taken from its size.
PartitionEncoder::PartitionEncoder(const RowEncodeContext& context, ByteWriter& out) : context_(context), out_(out) {}

Status PartitionEncoder::begin(std::span<const std::uint8_t> key, const std::optional<DeletionTime>& deletion,
                               const Row* static_row) {
  if (key.size() > kMaxKeyLength) {
    return fail(
        Error::invalid_input(fmt::format("partition key of {} bytes: keys are at most {} bytes", key.size(), kMaxKeyLength)));
  }
  if (key.empty()) return fail(Error::invalid_input("a partition key cannot be empty"));
  // Every piece of per-partition state is reset here, so one encoder can write several partitions
  // in turn, each with its own begin and finish.
  result_ = EncodedPartition{};
  start_ = out_.size();
  // Zero is the start of the partition, so the first unfiltered records the whole header as its
  // previous size. With a 40-byte header and a first row of 25 bytes, the first writes 40 and the
  // second, at position 65, writes 25.
  previous_start_ = 0;
  block_start_.reset();
  open_marker_.reset();
  block_ = IndexInfoRecord{};
  last_unfiltered_ = nullptr;
  last_clustering_ = nullptr;
  out_.u16_be(static_cast<std::uint16_t>(key.size()));
  out_.bytes(key);
  BigDeletionTime big;
  if (deletion) {
    HX_ASSIGN_OR_RETURN(big.local_deletion_time, nb_local_time(deletion->local_deletion_time, "partition deletion"));
    big.marked_for_delete_at = deletion->marked_for_delete_at;
  }
  append_big_deletion_time(big, out_);

  // A table with static columns gets a static row in every partition, an empty one if need be; it
  // is counted in the result when it holds columns.
  if (!context_.layout->statics.empty()) {
    Row empty_static;
    empty_static.is_static = true;
    const Row& row = static_row != nullptr ? *static_row : empty_static;
    if (!row.is_static) return fail(Error::invalid_input("the static row must be marked static"));
    HX_TRY(encode_row(row, context_, 0, out_));
    result_.cells += row.cells.size();
    if (!row.columns.empty()) ++result_.rows;
  } else if (static_row != nullptr && !static_row->columns.empty()) {
    return fail(Error::invalid_input("a static row for a table without static columns"));
  }
  // Covers the key, the partition deletion and the static row, which is also where the first
  // unfiltered begins.
  result_.header_length = out_.size() - start_;
  return {};
}

// Builds the name that bounds an index block: the kind byte, then the clustering values, with a
// count before them for a marker. `clustering` is used when given; otherwise `u` must not be null.
Result<std::vector<std::uint8_t>> PartitionEncoder::index_name(const Unfiltered* u, const Clustering* clustering) {
  ByteWriter name;
  if (clustering != nullptr) {
    name.u8(static_cast<std::uint8_t>(BoundKind::Clustering));
    HX_TRY(encode_clustering_values(*clustering, context_, name));
  } else if (const Row* row = std::get_if<Row>(u)) {
    name.u8(static_cast<std::uint8_t>(BoundKind::Clustering));
    HX_TRY(encode_clustering_values(row->clustering, context_, name));
  } else {
    const auto& m = std::get<RangeTombstoneMarker>(*u);
    name.u8(static_cast<std::uint8_t>(m.kind));
    name.u16_be(static_cast<std::uint16_t>(m.clustering.size()));
    HX_TRY(encode_clustering_values(m.clustering, context_, name));
  }
  return name.take();
}

// Needs an open block and at least one unfiltered added to it. `position` is the end of the block,
// relative to the partition.
Status PartitionEncoder::close_block(std::uint64_t position) {
  HX_ASSIGN_OR_RETURN(block_.last_name, index_name(last_unfiltered_, last_clustering_));
  block_.offset = *block_start_;
  block_.width = position - *block_start_;
  // Records the range deletion still open at the block's end, so that a reader that starts at the
  // next block knows what covers its first rows.
  if (open_marker_) {
    HX_ASSIGN_OR_RETURN(const std::int32_t ldt, nb_local_time(open_marker_->local_deletion_time, "range tombstone"));
    block_.end_open_marker = BigDeletionTime{ldt, open_marker_->marked_for_delete_at};
  } else {
    block_.end_open_marker.reset();
  }
  result_.blocks.push_back(std::move(block_));
  // Starts from a fresh record, since the old one has been moved from; the next unfiltered opens a
  // new block.
  block_ = IndexInfoRecord{};
  block_start_.reset();
  return {};
}

// Called before the unfiltered is encoded, so that the block starts at its first byte. Does
// nothing while a block is open.
Status PartitionEncoder::opening(const Unfiltered* u, const Clustering* clustering, std::uint64_t position) {
  if (block_start_) return {};
  block_start_ = position;
  HX_ASSIGN_OR_RETURN(block_.first_name, index_name(u, clustering));
  return {};
}

Status PartitionEncoder::added(const Unfiltered* u, const Clustering* clustering, std::uint64_t position) {
  // The pointers are kept, not copies, and are read when the block closes. The caller's object
  // therefore has to stay alive and unchanged until the next add or until finish.
  last_unfiltered_ = u;
  last_clustering_ = clustering;
  previous_start_ = position;
  // A block closes after the unfiltered that brings it to the limit, so it may run over: with a
  // limit of 100 and rows of 60 bytes, each block holds two rows and 120 bytes.
  if (out_.size() - start_ - *block_start_ >= context_.column_index_size) HX_TRY(close_block(out_.size() - start_));
  return {};
}

Status PartitionEncoder::add(const Unfiltered& u) {
  const std::uint64_t position = out_.size() - start_;
  HX_TRY(opening(&u, nullptr, position));
  if (const Row* row = std::get_if<Row>(&u)) {
    if (row->is_static) return fail(Error::invalid_input("a static row among the clustering rows"));
    HX_TRY(encode_row(*row, context_, position - previous_start_, out_));
    ++result_.rows;
    result_.cells += row->cells.size();
  } else {
    const auto& m = std::get<RangeTombstoneMarker>(u);
    HX_TRY(encode_marker(m, context_, position - previous_start_, out_));
    // Updated before `added`, which may close the block: the record then shows the state after
    // this marker. A boundary leaves its second deletion open.
    if (m.opens()) {
      open_marker_ = m.open_deletion ? *m.open_deletion : m.deletion;
    } else {
      open_marker_.reset();
    }
  }
  return added(&u, nullptr, position);
}

// The counterpart of `add` for a row that is not held as an Unfiltered; both kinds of call may be
// mixed in one partition as long as the clustering order holds.
Status PartitionEncoder::add_live_row(const Clustering& clustering, std::int64_t liveness_timestamp,
                                      std::span<const LiveCellRef> cells) {
  const std::uint64_t position = out_.size() - start_;
  HX_TRY(opening(nullptr, &clustering, position));
  HX_TRY(encode_live_row(clustering, liveness_timestamp, cells, context_, position - previous_start_, body_, out_));
  ++result_.rows;
  result_.cells += cells.size();
  return added(nullptr, &clustering, position);
}

Result<EncodedPartition> PartitionEncoder::finish() {
  // Written before the last block closes, so that block's width includes the end byte. If the last
  // unfiltered has just closed its block, the byte belongs to none.
  out_.u8(uf::kEndOfPartition);
  if (block_start_) HX_TRY(close_block(out_.size() - start_));
  // Moves the result out, so the encoder needs a new begin before it is used again.
  return std::move(result_);
}

// The unfiltereds are written in the order the partition holds them; nothing here sorts them or
// checks their clustering order. They stay in the partition throughout, which keeps the pointers
// the encoder holds valid.
Result<EncodedPartition> encode_partition(const Partition& partition, const RowEncodeContext& context,
                                          ByteWriter& out) {
  PartitionEncoder encoder(context, out);
  HX_TRY(encoder.begin(partition.key, partition.deletion,
                       partition.static_row ? &*partition.static_row : nullptr));
  for (const Unfiltered& u : partition.unfiltereds) HX_TRY(encoder.add(u));
  return encoder.finish();
}

}  // namespace hx
