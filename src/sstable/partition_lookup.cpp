/*
 * Finds a partition's place through the index and reads it from there. The index position is
 * relative to the data start, so read_partition adds the reader's data offset before calling
 * read_partition_at. As the index gives no size, the end is found by framing a growing run of
 * bytes, and decoding starts only once the whole partition is held. The decoded key is then
 * checked against the one asked for.
 */
#include "sstable/partition_lookup.h"

#include <fmt/format.h>

#include <algorithm>

#include "sstable/data_range.h"

namespace hx {

namespace {

// Bytes read at first for a partition of unknown size; doubled until the
// partition decodes or the data ends.
constexpr std::uint64_t kFirstRead = 64u << 10;

}  // namespace

std::optional<PartitionPosition> lookup_partition(const SSTableReader& reader, std::span<const std::uint8_t> key) {
  if (!reader.index()) return std::nullopt;
  const std::optional<IndexEntry> entry = reader.index()->get(key);
  if (!entry) return std::nullopt;
  // Index.db does not record a partition's size.
  return PartitionPosition{entry->position, 0};
}

Result<Partition> read_partition_at(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    std::uint64_t offset, std::uint64_t size_hint,
                                    const PartitionDecodeOptions& options) {
  const std::uint64_t total = uncompressed_data_length(reader);
  // This also keeps the unsigned `total - offset` below from wrapping around.
  if (offset >= total) {
    return fail(Error::corruption(
        fmt::format("{}: partition offset {} is beyond the {} bytes of data", reader.path(), offset, total)));
  }
  std::uint64_t want = size_hint != 0 ? size_hint : kFirstRead;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::uint64_t length = std::min(want, total - offset);
    if (length > bytes.size()) {
      HX_TRY(read_data_range(reader, offset + bytes.size(), length - bytes.size(), bytes));
    }
    // Each round frames again from the partition's first byte. A framing error ends the read at
    // once; only an incomplete partition leads to more reading.
    ByteCursor framing_cursor(bytes, reader.path(), offset);
    HX_ASSIGN_OR_RETURN(const PartitionFraming framing, frame_partition(framing_cursor, decoder.context()));
    if (framing == PartitionFraming::Complete) {
      // The buffer may run on into later partitions, so the decoder gets just the framed bytes.
      ByteCursor cursor(std::span<const std::uint8_t>(bytes).first(framing_cursor.position()), reader.path(), offset);
      return decode_partition(cursor, decoder.context(), options);
    }
    // Tested after framing, so that a partition ending exactly at the end of the data still
    // decodes.
    if (offset + bytes.size() >= total) {
      return fail(Error::corruption(fmt::format("{}: partition at offset {} runs past the end of the data ({})",
                                                reader.path(), offset, total)));
    }
    // A small hint jumps straight to the first-read size: 1000 becomes 65536, then 131072.
    want = std::max(want * 2, kFirstRead);
  }
}

Result<std::optional<Partition>> read_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                std::span<const std::uint8_t> key,
                                                const PartitionDecodeOptions& options) {
  const auto position = lookup_partition(reader, key);
  if (!position) return std::optional<Partition>{};
  HX_ASSIGN_OR_RETURN(Partition p, read_partition_at(reader, decoder, position->offset + reader.data_offset(),
                                                     position->size, options));
  if (!std::equal(p.key.begin(), p.key.end(), key.begin(), key.end())) {
    return fail(Error::corruption(fmt::format("{}: the index places the key at offset {}, where another key is",
                                              reader.path(), p.offset)));
  }
  return std::optional<Partition>{std::move(p)};
}

}  // namespace hx
