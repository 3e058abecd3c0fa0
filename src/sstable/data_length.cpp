#include "sstable/data_length.h"

#include <fmt/format.h>

#include "base/saturating.h"
#include "format/descriptor/path_parts.h"
#include "sstable/chunk_reader.h"
#include "sstable/compression_locator.h"

namespace hx {
namespace {

// Bytes of the CRC-32 that follows every compressed chunk.
constexpr std::uint64_t kChunkChecksumBytes = 4;
// The CRC-32 of no bytes.
constexpr std::uint32_t kChecksumOfNothing = 0;

// Data.db is `length` bytes where what `what` says needs at least
// `expected`.
Error cut_short(std::string_view data_path, std::uint64_t length, std::uint64_t expected, std::string_view what) {
  return Error::corruption(fmt::format("{} is {} bytes, less than the {} bytes {}: the file was cut short", data_path,
                                       length, expected, what));
}

// Data.db is `length` bytes where what `what` says allows at most
// `expected`.
Error too_long(std::string_view data_path, std::uint64_t length, std::uint64_t expected, std::string_view what) {
  return Error::corruption(fmt::format(
      "{} is {} bytes, more than the {} bytes {}: it holds bytes no read would reach (it was written to after its "
      "components, or they are another generation's)",
      data_path, length, expected, what));
}

// The chunks CompressionInfo.db lists against Data.db's size and the data
// length it records.
Status check_chunks(const SSTableParts& r, const CompressionInfo& info, const std::string& info_path) {
  const std::uint64_t count = info.chunk_offsets.size();
  const std::uint64_t chunk = info.chunk_length;
  if (count == 0) return {};  // the strict reader refuses such a file
  // The chunks hold the data, the last of them maybe in part; one chunk of
  // nothing may follow them: Cassandra's writer ends the file with one when
  // it is synced again after its last data was written, as a compaction's,
  // an upgrade's or a scrub's output is when it is opened early.
  const std::uint64_t filled = chunks_of_data(info.data_length, info.chunk_length);
  if (count < filled) {
    return fail(Error::corruption(fmt::format(
        "{} lists {} chunks of {} bytes, which cannot hold the {} bytes of data it records for {}", info_path, count,
        chunk, info.data_length, r.path)));
  }
  if (count > filled + 1) {
    return fail(Error::corruption(fmt::format(
        "{} lists {} chunks of {} bytes, more chunks than the {} bytes of data it records for {} fill ({}) and one of "
        "nothing after them",
        info_path, count, chunk, info.data_length, r.path, filled)));
  }
  const std::uint64_t last = info.chunk_offsets.back();
  const std::uint64_t last_data = count > filled ? 0 : info.data_length - (count - 1) * chunk;
  const std::uint64_t least = saturating_add(last, kChunkChecksumBytes + (last_data > 0 ? 1 : 0));
  if (r.file_size < least) {
    return fail(cut_short(r.path, r.file_size, least,
                          fmt::format("its last chunk ({}), which {} places at offset {}, needs with its checksum",
                                      count - 1, info_path, last)));
  }
  // A chunk of nothing takes what a compressor makes of no bytes.
  const std::uint64_t most = saturating_add(last, largest_chunk_span(last_data > 0 ? info.chunk_length : 0));
  if (r.file_size > most) {
    return fail(too_long(r.path, r.file_size, most,
                         fmt::format("its last chunk ({}), which {} places at offset {}{}, can take with its checksum",
                                     count - 1, info_path, last, last_data > 0 ? "" : " and which holds no data")));
  }
  return {};
}

}  // namespace

Status check_length_against_crc(std::string_view data_path, std::uint64_t data_length, std::string_view crc_path,
                                std::uint64_t checksums, std::uint32_t chunk_size, std::uint32_t last_checksum) {
  if (checksums == 0) return {};
  // A checksum for each chunk the data fills, and maybe one more, of no
  // bytes (its CRC-32 is 0), which Cassandra's writer ends the file with
  // when it is synced again after its last data was written.
  const bool last_of_nothing = last_checksum == kChecksumOfNothing;
  const std::uint64_t most = saturating_mul(checksums, chunk_size);
  if (data_length > most) {
    return fail(too_long(data_path, data_length, most,
                         fmt::format("the {} checksums of {}-byte chunks in {} cover", checksums, chunk_size, crc_path)));
  }
  const std::uint64_t filled = chunks_of_data(data_length, chunk_size);
  if (checksums == filled || (checksums == filled + 1 && last_of_nothing)) return {};
  const std::uint64_t data_checksums = last_of_nothing ? checksums - 1 : checksums;
  const std::uint64_t least =
      data_checksums == 0 ? 0 : saturating_add(saturating_mul(data_checksums - 1, chunk_size), 1);
  return fail(cut_short(
      data_path, data_length, least,
      fmt::format("the {} checksums of {}-byte chunks in {}{} need", checksums, chunk_size, crc_path,
                  last_of_nothing ? " (the last of no bytes)" : "")));
}

Status check_data_length(const SSTableParts& r, const GenerationName& name) {
  const std::string info_path = own_compression_info_path(r.path).value_or("CompressionInfo.db");
  if (r.compression_info) HX_TRY(check_chunks(r, *r.compression_info, info_path));
  // Statistics.db measures the data from its start: Cassandra's Data.db
  // holds nothing else. (This system's own early layouts put a header and
  // more in the file.)
  if (!name.cassandra_named || !name.base || r.data_offset != 0 || !r.statistics || !r.statistics->data_length) {
    return {};
  }
  const HistogramSum& bounds = *r.statistics->data_length;
  const std::string statistics_path = sibling_path(r.path, *name.base + "-Statistics.db");
  const std::string partitions =
      fmt::format("the {} partitions {} records", r.statistics->estimated_partitions, statistics_path);
  if (r.compression_info) {
    // Compressed, only the length CompressionInfo.db records is known.
    const std::uint64_t length = r.compression_info->data_length;
    if (length < bounds.min || (bounds.max && length > *bounds.max)) {
      return fail(Error::corruption(fmt::format(
          "{} records {} bytes of data for {}, but {} take {} bytes: one of them is not this generation's", info_path,
          length, r.path, partitions,
          bounds.max ? fmt::format("{} to {}", bounds.min, *bounds.max) : fmt::format("at least {}", bounds.min))));
    }
    return {};
  }
  if (r.file_size < bounds.min) return fail(cut_short(r.path, r.file_size, bounds.min, partitions + " need"));
  if (bounds.max && r.file_size > *bounds.max) {
    return fail(too_long(r.path, r.file_size, *bounds.max, partitions + " can take"));
  }
  return {};
}

}  // namespace hx
