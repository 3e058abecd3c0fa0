/*
 * Reads one partition of the schema-driven layout from a cursor and decodes its cells by the
 * schema. read_schema_partition walks the layout strictly in order, because a part's position is
 * known only once the parts before it have been read. Counts and lengths pass through bounded,
 * static and row cells share read_columns, and cell_value turns raw bytes into a typed value, a
 * Blob or an error depending on the version. On failure the cursor stays somewhere inside the
 * partition, so reading cannot resume from it.
 */
#include "format/legacy/schema_partition.h"

#include <fmt/format.h>

#include "base/utf8_validation.h"
#include "format/legacy/key_parsing.h"
#include "format/legacy/value_parsing.h"
#include "types/cql_type.h"

namespace hx::legacy {
namespace {

using Span = std::span<const std::uint8_t>;

// A count or length vint, refused above `limit` or (for lengths) beyond the
// bytes that remain, before anything is sized by it.
Result<std::uint64_t> bounded(ByteCursor& in, std::uint64_t limit, std::string_view what) {
  // Kept so that a refused number is reported at its own offset and not at the byte after it.
  const auto at = in.position();
  auto v = in.unsigned_vint();
  if (!v) return fail(in.corruption(fmt::format("Failed to parse {}", what)));
  if (*v > limit) {
    HX_TRY(in.seek(at));
    return fail(in.corruption(fmt::format("{} {} exceeds the limit {}", what, *v, limit)));
  }
  return *v;
}

// Returns a view into the cursor's bytes; callers copy what must outlive them.
Result<Span> length_prefixed(ByteCursor& in, std::string_view what) {
  HX_ASSIGN_OR_RETURN(auto length, bounded(in, std::uint64_t{1} << 30, what));
  if (length > in.remaining()) {
    return fail(in.corruption(fmt::format("{} {} exceeds available data {}", what, length, in.remaining())));
  }
  return *in.bytes(length);
}

Result<SchemaDeletion> read_deletion(ByteCursor& in) {
  // One check covers both reads below, 8 bytes and 4, which are dereferenced without a test of
  // their own.
  HX_TRY(in.require(12, "deletion time"));
  SchemaDeletion d;
  d.marked_for_delete_at = *in.i64_be();
  d.local_deletion_time = *in.u32_be();
  return d;
}

Result<Value> cell_value(const ByteCursor& in, const SchemaPartitionContext& context, const std::string& name,
                         Span bytes) {
  // Comes before the column lookup, so a zero length is null whatever the column's type, text
  // included.
  if (bytes.empty()) return Value::null();
  const bool modern = is_modern_version(context.version);
  auto blob = [&] { return Value::blob(Bytes(bytes.begin(), bytes.end())); };
  // Only Legacy gets here without a schema, as read_schema_partition refuses the other versions
  // first.
  if (context.schema == nullptr) return blob();
  const ColumnSchema* column = nullptr;
  for (const auto& c : context.schema->columns) {
    if (c.name == name) column = &c;
  }
  if (column == nullptr) {
    if (!modern) return blob();
    return fail(Error::schema(fmt::format("{}: column '{}' at offset {} is not in the schema of {}.{}", in.what(), name,
                                          in.offset(), context.schema->keyspace, context.schema->table)));
  }
  // The partition names its columns only: their types are the schema's.
  const CqlTypeRef type = column_type(*column);
  if (!type) {
    if (!modern) return blob();
    return fail(Error::schema(fmt::format("{}: unknown data type '{}' for column '{}' at offset {}", in.what(),
                                          column->data_type, name, in.offset())));
  }
  auto value = decode_typed_value(bytes, *type, 0, context.schema->keyspace);
  if (!value) {
    // The Blob holds the same bytes that failed to decode, so nothing is lost for the older
    // versions.
    if (!modern) return blob();
    return fail(Error::corruption(fmt::format("{}: column '{}' of type '{}' at offset {}: {}", in.what(), name,
                                              column->data_type, in.offset(), value.error().message())));
  }
  return std::move(*value);
}

Result<std::map<std::string, Value>> read_columns(ByteCursor& in, const SchemaPartitionContext& context) {
  HX_ASSIGN_OR_RETURN(auto count, bounded(in, kMaxColumns, "column count"));
  std::map<std::string, Value> cells;
  for (std::uint64_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(auto name_bytes, length_prefixed(in, "column name length"));
    if (!is_valid_utf8(name_bytes)) return fail(in.corruption("Invalid UTF-8 in column name"));
    std::string name(name_bytes.begin(), name_bytes.end());
    HX_ASSIGN_OR_RETURN(auto value_bytes, length_prefixed(in, "column value length"));
    HX_ASSIGN_OR_RETURN(auto value, cell_value(in, context, name, value_bytes));
    // A column name that occurs twice keeps its last value, so the map can hold fewer cells than
    // the count read.
    cells.insert_or_assign(std::move(name), std::move(value));
  }
  return cells;
}

Result<Bytes> read_clustering(ByteCursor& in, SSTableVersion version) {
  if (version == SSTableVersion::V5_0NewBigFormat) {
    // This form stores no length, so the decoder is given everything that remains and finds the
    // end itself.
    auto decoded = decode_byte_comparable_key(in.rest());
    if (!decoded) return fail(in.corruption("Failed to decode byte-comparable clustering key"));
    // With 20 bytes remaining and 15 left over by the decoder, the key took 5. A key without an
    // end mark swallows all the input, and the caller's check for the row timestamp then fails.
    HX_TRY(in.skip(in.remaining() - decoded->rest.size()));
    Bytes out;
    for (const auto& c : decoded->components) out.insert(out.end(), c.begin(), c.end());
    return out;
  }
  HX_ASSIGN_OR_RETURN(auto key, length_prefixed(in, "clustering key length"));
  return Bytes(key.begin(), key.end());
}

// This bit is tested in the partition's parts byte and in each row's flags byte; the static bit is
// valid only in the former.
constexpr std::uint8_t kHasDeletion = 0x80;
constexpr std::uint8_t kHasStatic = 0x40;

}  // namespace

Result<ParsedPartition> read_schema_partition(ByteCursor& in, const SchemaPartitionContext& context) {
  // Refused before a byte is read, so the cursor has not moved when this error is returned.
  if (context.schema == nullptr && context.version != SSTableVersion::Legacy) {
    return fail(Error::schema(fmt::format("{}: the partitions of version {} cannot be read without the table schema",
                                          in.what(), sstable_version_name(context.version))));
  }
  ParsedPartition p;
  // One byte of flags and eight of timestamp. Each optional field below has its own check, as its
  // presence is known only from the flags.
  HX_TRY(in.require(9, "partition header"));
  p.flags = *in.u8();
  p.timestamp = *in.u64_be();
  if (p.flags & 0x01) {
    HX_TRY(in.require(4, "partition TTL"));
    p.ttl = *in.u32_be();
  }
  // The TTL must be read first when both bits are set: flags 0x03 make a header of 9 + 4 + 4 = 17
  // bytes.
  if (p.flags & 0x02) {
    HX_TRY(in.require(4, "partition local deletion time"));
    p.local_deletion_time = *in.u32_be();
  }
  HX_ASSIGN_OR_RETURN(auto component_count, bounded(in, kMaxKeyComponents, "partition key component count"));
  // Taken after the count, so the stored key leaves the count out: components "a" and "bc" give 01
  // 61 02 62 63.
  const size_t key_start = in.position();
  for (std::uint64_t i = 0; i < component_count; ++i) {
    HX_ASSIGN_OR_RETURN(auto component, length_prefixed(in, "partition key component length"));
    p.components.emplace_back(component.begin(), component.end());
  }
  {
    // The key is read a second time as one run to keep its length vints. Reading exactly up to
    // key_end puts the cursor back where it was, so no second seek is needed.
    const size_t key_end = in.position();
    HX_TRY(in.seek(key_start));
    HX_ASSIGN_OR_RETURN(auto key, in.bytes(key_end - key_start));
    p.key.assign(key.begin(), key.end());
  }
  HX_TRY(in.require(1, "partition parts"));
  const std::uint8_t parts = *in.u8();
  // Checked before any part is read. The value 0xC0 announces both parts, the deletion ahead of
  // the static row.
  if (parts & ~(kHasDeletion | kHasStatic)) {
    return fail(in.corruption(fmt::format("unknown partition parts 0x{:02x}", parts)));
  }
  if (parts & kHasDeletion) {
    HX_ASSIGN_OR_RETURN(auto deletion, read_deletion(in));
    p.deletion = deletion;
  }
  if (parts & kHasStatic) {
    HX_ASSIGN_OR_RETURN(auto cells, read_columns(in, context));
    p.static_cells = std::move(cells);
  }
  HX_ASSIGN_OR_RETURN(auto row_count, bounded(in, kMaxRows, "row count"));
  // A row takes more than one byte, so the bytes left bound the rows that can really follow: a
  // count of 10000 with 50 bytes left reserves 50.
  p.rows.reserve(static_cast<size_t>(std::min<std::uint64_t>(row_count, in.remaining())));
  for (std::uint64_t i = 0; i < row_count; ++i) {
    ParsedRow row;
    HX_ASSIGN_OR_RETURN(row.clustering, read_clustering(in, context.version));
    HX_TRY(in.require(9, "row timestamp and flags"));
    row.timestamp = *in.u64_be();
    const std::uint8_t row_flags = *in.u8();
    // The static bit is refused here too, since a row accepts the deletion bit only.
    if (row_flags & ~kHasDeletion) return fail(in.corruption(fmt::format("unknown row flags 0x{:02x}", row_flags)));
    if (row_flags & kHasDeletion) {
      HX_ASSIGN_OR_RETURN(auto deletion, read_deletion(in));
      row.deletion = deletion;
    }
    HX_ASSIGN_OR_RETURN(row.cells, read_columns(in, context));
    p.rows.push_back(std::move(row));
  }
  return p;
}

}  // namespace hx::legacy
