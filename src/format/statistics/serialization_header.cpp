/*
 * Decodes the serialization header into encoding minimums and typed column lists, reading strictly
 * front to back with one cursor. The table of contents gives the component's range; then come the
 * encoding stats, the partition key type, the clustering types, the static columns and the regular
 * columns. Each part starts where the previous one ended, so no read can be reordered or dropped.
 * Lengths and counts are checked against the bytes left before they are used, and the first
 * failure ends the read with an error and no partial header.
 */
#include "format/statistics/serialization_header.h"

#include <limits>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/utf8_validation.h"
#include "types/marshal_type.h"
#include "format/statistics/statistics_toc.h"

namespace hx {
namespace {

constexpr std::string_view kWhat = "Statistics.db serialization header";

// A vint length and that many bytes of UTF-8. The length is checked
// against the bytes left before anything of it is copied.
Result<std::string> read_text(ByteCursor& cursor, std::string_view field) {
  // Taken before the length is read, so errors point at the start of the field and not at its
  // text.
  const std::uint64_t at = cursor.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t len, cursor.unsigned_vint());
  if (len == 0) return fail(Error::corruption(fmt::format("{}: {} at offset {} is empty", kWhat, field, at)));
  if (len > cursor.remaining()) {
    return fail(Error::corruption(fmt::format("{}: {} length {} at offset {} runs past the {} bytes left in the component",
                                              kWhat, field, len, at, cursor.remaining())));
  }
  HX_ASSIGN_OR_RETURN(auto bytes, cursor.bytes(len));
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) {
    return fail(Error::corruption(fmt::format("{}: {} at offset {} is not valid UTF-8", kWhat, field, at)));
  }
  return text;
}

// A vint count of entries each at least `min_bytes` long: refused when the
// bytes left cannot hold that many, or when it passes `max`.
Result<std::uint64_t> read_count(ByteCursor& cursor, std::uint64_t min_bytes, std::uint64_t max, std::string_view field) {
  const std::uint64_t at = cursor.offset();
  HX_ASSIGN_OR_RETURN(const std::uint64_t count, cursor.unsigned_vint());
  if (count > max) {
    return fail(Error::corruption(fmt::format("{}: {} {} at offset {} above the limit {}", kWhat, field, count, at, max)));
  }
  // Dividing avoids the overflow that count * min_bytes could hit with a huge count. With 7 bytes
  // left and entries of at least 3, 7 / 3 = 2, so a count of 3 is refused. min_bytes must not be
  // zero.
  if (count > cursor.remaining() / min_bytes) {
    return fail(Error::corruption(
        fmt::format("{}: {} {} at offset {} cannot fit in the {} bytes left in the component (each takes at least {})",
                    kWhat, field, count, at, cursor.remaining(), min_bytes)));
  }
  return count;
}

// A type text converted to CQL, failing with the offset of the text.
Result<std::string> to_cql(const std::string& marshal, std::uint64_t at) {
  auto cql = marshal_type_to_cql(marshal);
  if (!cql) {
    return fail(Error::corruption(fmt::format("{}: type at offset {}: {}", kWhat, at, cql.error().to_string())));
  }
  return cql;
}

// Appends to `out` without clearing it, which lets static and regular columns share one vector.
// The count limit is the largest 64-bit value, so only the bytes left restrict it. On failure,
// columns read so far remain in `out`.
Status read_columns(ByteCursor& cursor, bool is_static, std::vector<HeaderColumn>& out) {
  HX_ASSIGN_OR_RETURN(const std::uint64_t count,
                      read_count(cursor, kMinHeaderColumnBytes, std::numeric_limits<std::uint64_t>::max(),
                                 is_static ? "static column count" : "column count"));
  for (std::uint64_t i = 0; i < count; ++i) {
    HeaderColumn column;
    HX_ASSIGN_OR_RETURN(column.name, read_text(cursor, "column name"));
    // Remembered separately from the name, so a type that fails to convert is reported where its
    // own length begins.
    const std::uint64_t at = cursor.offset();
    HX_ASSIGN_OR_RETURN(const std::string type, read_text(cursor, "column type"));
    HX_ASSIGN_OR_RETURN(column.column_type, to_cql(type, at));
    column.is_static = is_static;
    out.push_back(std::move(column));
  }
  return {};
}

// Header key columns carry no names; they are named by position.
std::string partition_key_name(size_t count, size_t index, const std::string& cql_type) {
  // A single uuid or timeuuid key becomes "id" and any other single key "partition_key"; two
  // columns become partition_key_0 and partition_key_1.
  if (count == 1) return (cql_type == "uuid" || cql_type == "timeuuid") ? "id" : "partition_key";
  return fmt::format("partition_key_{}", index);
}

std::string clustering_name(size_t count, size_t index) {
  return count == 1 ? std::string("clustering_key") : fmt::format("clustering_key_{}", index);
}

}  // namespace

// The cursor here is local and starts at zero, so its final position is the number of bytes used.
// The caller's own cursor does not move and must skip that many.
Result<std::pair<EncodingStats, size_t>> read_encoding_stats(std::span<const std::uint8_t> bytes) {
  ByteCursor cursor(bytes, kWhat);
  HX_ASSIGN_OR_RETURN(const std::uint64_t ts, cursor.unsigned_vint());
  HX_ASSIGN_OR_RETURN(const std::uint64_t ldt, cursor.unsigned_vint());
  HX_ASSIGN_OR_RETURN(const std::uint64_t ttl, cursor.unsigned_vint());
  EncodingStats stats;
  // 64-bit additions that wrap, as the writer's subtraction did.
  stats.min_timestamp = static_cast<std::int64_t>(ts + static_cast<std::uint64_t>(kEncodingStatsTimestampEpoch));
  // A stored 100 gives 1442880100. A time 100 seconds before the base is stored as 2^64 - 100, and
  // the wrapping sum gives 1442879900.
  stats.min_local_deletion_time =
      static_cast<std::int64_t>(ldt + static_cast<std::uint64_t>(kEncodingStatsDeletionEpoch));
  // The TTL has no base to add back.
  stats.min_ttl = static_cast<std::int64_t>(ttl);
  return std::pair{stats, cursor.position()};
}

Result<SerializationHeader> read_serialization_header(std::span<const std::uint8_t> statistics) {
  HX_ASSIGN_OR_RETURN(const auto entries, read_statistics_toc_entries(statistics));
  std::optional<std::uint32_t> offset;
  // The first entry of the header type wins; later ones are ignored.
  for (const auto& e : entries) {
    if (e.type == kMetadataTypeHeader) {
      offset = e.offset;
      break;
    }
  }
  if (!offset) return fail(Error::corruption(fmt::format("{}: the metadata table of contents has no entry of type 3", kWhat)));
  // An offset equal to the file size is refused as well, since no byte could be read there.
  if (*offset >= statistics.size()) {
    return fail(Error::corruption(
        fmt::format("{}: component offset {} beyond the file ({} bytes)", kWhat, *offset, statistics.size())));
  }
  const std::uint64_t end = metadata_component_end(entries, *offset, statistics.size());

  // Passing the component's offset as the base makes the positions in error messages relative to
  // the whole file, not to this slice.
  ByteCursor cursor(statistics.subspan(*offset, static_cast<size_t>(end - *offset)), kWhat, *offset);
  SerializationHeader header;
  HX_ASSIGN_OR_RETURN(auto stats, read_encoding_stats(cursor.rest()));
  header.encoding_stats = stats.first;
  // The stats were read through a separate cursor over rest(), so without this skip the key type
  // would be read from the stats bytes.
  HX_TRY(cursor.skip(stats.second));

  const std::uint64_t key_at = cursor.offset();
  HX_ASSIGN_OR_RETURN(const std::string key_text, read_text(cursor, "partition key type"));
  // The parsed form is kept, not just its CQL text, because a composite key has to be split into
  // its components.
  auto key_type = parse_marshal_type(key_text);
  if (!key_type) {
    return fail(Error::corruption(
        fmt::format("{}: partition key type at offset {}: {}", kWhat, key_at, key_type.error().to_string())));
  }
  // A CompositeType key holds one component per partition-key column.
  const auto components = partition_key_components(*key_type);
  // Besides bounding the loop, the limit of 21845 keeps each index within the 16 bits of
  // key_position.
  if (components.size() > kMaxHeaderPartitionKeyComponents) {
    return fail(Error::corruption(fmt::format("{}: partition key type at offset {} has {} components, above the limit {}",
                                              kWhat, key_at, components.size(), kMaxHeaderPartitionKeyComponents)));
  }
  for (size_t i = 0; i < components.size(); ++i) {
    HeaderColumn column;
    HX_ASSIGN_OR_RETURN(column.column_type, marshal_type_to_cql(*components[i]));
    column.name = partition_key_name(components.size(), i, column.column_type);
    column.key_position = static_cast<std::uint16_t>(i);
    column.is_key_column = true;
    header.partition_key_columns.push_back(std::move(column));
  }

  // At most 65535 columns are accepted, so the highest index is 65534 and the cast to 16 bits
  // below loses nothing. A count of zero is valid and leaves the list empty.
  HX_ASSIGN_OR_RETURN(const std::uint64_t clustering_count,
                      read_count(cursor, kMinHeaderClusteringTypeBytes, kMaxHeaderClusteringColumns, "clustering count"));
  for (std::uint64_t i = 0; i < clustering_count; ++i) {
    const std::uint64_t at = cursor.offset();
    HX_ASSIGN_OR_RETURN(const std::string text, read_text(cursor, "clustering type"));
    auto type = parse_marshal_type(text);
    if (!type) {
      return fail(
          Error::corruption(fmt::format("{}: clustering type at offset {}: {}", kWhat, at, type.error().to_string())));
    }
    HeaderColumn column;
    HX_ASSIGN_OR_RETURN(column.column_type, marshal_type_to_cql(*type));
    column.name = clustering_name(static_cast<size_t>(clustering_count), static_cast<size_t>(i));
    column.key_position = static_cast<std::uint16_t>(i);
    column.is_key_column = true;
    column.is_clustering_column = true;
    // The header has no separate field for descending order; it is part of the marshal type, so
    // the flag is taken from the parsed type.
    column.is_reversed = marshal_type_is_reversed(*type);
    header.clustering_columns.push_back(std::move(column));
  }

  // Static columns come first in the bytes. Both lists have the same layout, so swapping the calls
  // would raise no error here but would mark static columns as regular and the reverse.
  HX_TRY(read_columns(cursor, /*is_static=*/true, header.columns));
  HX_TRY(read_columns(cursor, /*is_static=*/false, header.columns));
  return header;
}

}  // namespace hx
