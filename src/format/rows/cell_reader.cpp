/*
 * Turns the cursor's bytes into cells for a simple column, or for one complex column as an
 * optional deletion, a count and that many cells. Fields are read strictly in stored order, since
 * each read moves the shared cursor on to the next. Timestamps and expirations come from the
 * cell's own deltas or from the row's liveness, as the flags say. Values go first to the in-place
 * decoder and, when it declines, to decode_cassandra_value.
 */
#include "format/rows/cell_reader.h"

#include <fmt/format.h>

#include "format/rows/scalar_in_place.h"

namespace hx {

namespace {

// Empty on purpose: with no fixed length, read_value_bytes takes the length from the stream.
const std::optional<std::uint32_t> kLengthPrefixed;

using scalar_in_place::set_null;

}  // namespace

bool decode_scalar_in_place(const CqlType& type, std::span<const std::uint8_t> bytes, Value& out) {
  return scalar_in_place::decode(type, bytes, out);
}

namespace {

// Keeps a Schema cause as Schema and turns every other kind into Corruption. `at` is where the
// cell starts, not where reading stopped.
Error cell_error(const ByteCursor& in, const ColumnInfo& column, std::uint64_t at, const Error& cause) {
  return Error::make(cause.kind() == ErrorKind::Schema ? ErrorKind::Schema : ErrorKind::Corruption,
                     fmt::format("{}: cell of column '{}' at offset {}: {}", in.what(), column.name, at,
                                 cause.message()));
}

}  // namespace

// `out` may still hold an earlier row's cell, so each field is overwritten or reset on the way to
// success. After a failure it can be a mix of old and new fields.
Status read_cell(ByteCursor& in, const ColumnInfo& column, const LivenessInfo& row_liveness,
                 const RowDecodeContext& context, Cell& out) {
  const std::uint64_t at = in.offset();
  // The steps run in a lambda so that every early return passes through one place, which adds the
  // column and offset to the error.
  auto body = [&]() -> Status {
    HX_ASSIGN_OR_RETURN(out.flags, in.u8());
    const std::uint8_t flags = out.flags;
    if (flags > cell_flags::kAll) {
      return fail(Error::corruption(fmt::format("invalid cell flags 0x{:02x}", flags)));
    }
    const bool deleted = flags & cell_flags::kIsDeleted;
    const bool expiring = flags & cell_flags::kIsExpiring;
    if (flags & cell_flags::kUseRowTimestamp) {
      out.timestamp = row_liveness.timestamp;
    } else {
      HX_ASSIGN_OR_RETURN(out.timestamp, context.deltas.read_timestamp(in));
    }
    // Cleared first because a reused cell could otherwise keep the expiration of the row before.
    out.local_deletion_time = 0;
    out.ttl = 0;
    // With this flag neither delta is in the stream, even for a deleted or expiring cell; reading
    // one would take bytes of the path or value.
    if (flags & cell_flags::kUseRowTtl) {
      out.ttl = row_liveness.ttl;
      if (row_liveness.expiring()) out.local_deletion_time = row_liveness.local_expiration_time;
    } else {
      // A tombstone stores only the deletion time; an expiring cell stores that and then its TTL.
      if (deleted || expiring) {
        HX_ASSIGN_OR_RETURN(out.local_deletion_time, context.deltas.read_local_deletion_time(in));
      }
      if (expiring) {
        HX_ASSIGN_OR_RETURN(out.ttl, context.deltas.read_ttl(in));
      }
    }

    const CqlType* value_type = &column.type;
    // Complex cells carry a length whatever their element type.
    const std::optional<std::uint32_t>& fixed =
        column.complex == ComplexKind::None ? column.fixed_length : kLengthPrefixed;
    set_null(out.path);
    out.raw_path.clear();
    if (column.complex != ComplexKind::None) {
      HX_ASSIGN_OR_RETURN(const std::uint64_t path_length, in.unsigned_vint());
      HX_ASSIGN_OR_RETURN(const auto path_bytes, in.bytes(path_length));
      if (context.keep_raw_values) out.raw_path.assign(path_bytes.begin(), path_bytes.end());
      HX_ASSIGN_OR_RETURN(out.path, decode_cassandra_value(column.path_type, path_bytes, context.values, column.name));
      switch (column.complex) {
        case ComplexKind::List:
        case ComplexKind::Map:
          value_type = &column.value_type;
          break;
        case ComplexKind::Set:
          // The element of a set is its path, so there is no type to decode a value with.
          value_type = nullptr;  // set cells hold no value
          break;
        case ComplexKind::Udt: {
          // Checked before the two bytes are indexed below.
          if (path_bytes.size() != 2) {
            return fail(Error::corruption(fmt::format("user type field path of {} bytes", path_bytes.size())));
          }
          // The path is a big-endian field index: bytes 0x01 0x02 give 256 + 2 = 258.
          const size_t field = (static_cast<size_t>(path_bytes[0]) << 8) | path_bytes[1];
          // Field indexes start at 0, so with 3 fields an index of 3 is already refused.
          if (field >= column.field_types.size()) {
            return fail(Error::corruption(
                fmt::format("user type field {} beyond the type's {} fields", field, column.field_types.size())));
          }
          value_type = &column.field_types[field];
          break;
        }
        case ComplexKind::None:
          break;
      }
    }

    out.raw_value.clear();
    if (flags & cell_flags::kHasEmptyValue) {
      set_null(out.value);
      // A live cell still goes through its type's decoder with zero bytes, so the type decides
      // what an empty value means; deleted cells and set cells become null.
      if (!deleted && value_type != nullptr) {
        HX_ASSIGN_OR_RETURN(out.value, decode_cassandra_value(*value_type, {}, context.values, column.name));
      }
      return {};
    }
    // Read even when the value is then discarded, as for a deleted cell, so that the cursor ends
    // at the next cell.
    HX_ASSIGN_OR_RETURN(const auto bytes, read_value_bytes(in, fixed));
    if (context.keep_raw_values) out.raw_value.assign(bytes.begin(), bytes.end());
    if (deleted || value_type == nullptr) {
      set_null(out.value);
      // A zero-length value is accepted for a live set cell, and a deleted one may carry bytes.
      if (!bytes.empty() && value_type == nullptr && !deleted) {
        return fail(Error::corruption(fmt::format("set cell with a value of {} bytes", bytes.size())));
      }
      return {};
    }
    // The value left from the previous row is overwritten in place.
    if (scalar_in_place::decode(*value_type, bytes, out.value)) return {};
    HX_ASSIGN_OR_RETURN(out.value, decode_cassandra_value(*value_type, bytes, context.values, column.name));
    return {};
  };
  auto status = body();
  if (!status) return fail(cell_error(in, column, at, status.error()));
  return {};
}

// Cells are appended as they are read, so after a failure `cells` keeps those already read plus
// the one that failed.
Status read_complex_column(ByteCursor& in, const ColumnInfo& column, bool has_complex_deletion,
                           const LivenessInfo& row_liveness, const RowDecodeContext& context, ColumnCells& out,
                           std::vector<Cell>& cells) {
  out.complex_deletion.reset();
  if (has_complex_deletion) {
    HX_ASSIGN_OR_RETURN(const DeletionTime d, context.deltas.read_deletion(in));
    // The live marker stands for no deletion, so the optional stays empty.
    if (d.marked_for_delete_at != kLiveMarkedForDeleteAt) out.complex_deletion = d;
  }
  const std::uint64_t at = in.offset();
  // The count is checked against what is left after it: with 10 bytes remaining, 5 cells pass and
  // 6 are refused before any cell is added.
  HX_ASSIGN_OR_RETURN(const std::uint64_t count, in.unsigned_vint());
  // Every cell takes at least its flags byte and its path length.
  if (count > kMaxComplexCells || count > in.remaining() / 2) {
    return fail(Error::corruption(fmt::format("{}: column '{}' at offset {} claims {} cells in {} bytes", in.what(),
                                              column.name, at, count, in.remaining())));
  }
  out.count = static_cast<std::uint32_t>(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Each cell is decoded directly in its slot; the reference is taken anew each time because
    // growing the vector can move the cells.
    cells.emplace_back();
    HX_TRY(read_cell(in, column, row_liveness, context, cells.back()));
  }
  return {};
}

}  // namespace hx
