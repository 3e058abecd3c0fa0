/*
 * Encodes an index entry: the key with its length, the partition's position, then a promoted index
 * behind its size, or just a size of 0. Since each size precedes the bytes it counts,
 * append_index_entry works from the inside out, filling one temporary writer with the records and
 * another with the whole promoted index before copying into the caller's writer.
 */
#include "format/index/index_entry_writer.h"

namespace hx {

void append_index_info(const IndexInfoRecord& block, ByteWriter& out) {
  out.bytes(block.first_name);
  out.bytes(block.last_name);
  out.unsigned_vint(block.offset);
  // A width of 65536 is stored as 0 and one of 65000 as -536; casting first keeps the subtraction
  // signed.
  out.signed_vint(static_cast<std::int64_t>(block.width) - kIndexInfoWidthBase);
  out.u8(block.end_open_marker ? 1 : 0);
  if (block.end_open_marker) append_big_deletion_time(*block.end_open_marker, out);
}

void append_index_entry(const IndexEntryFields& entry, ByteWriter& out) {
  out.u16_be(static_cast<std::uint16_t>(entry.key.size()));
  out.bytes(entry.key);
  out.unsigned_vint(entry.position);
  if (entry.blocks.size() < 2) {
    out.unsigned_vint(0);
    return;
  }
  // The record offsets count from the first record, so the records are
  // built apart and the promoted index is sized before it is appended.
  ByteWriter records;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(entry.blocks.size());
  for (const IndexInfoRecord& block : entry.blocks) {
    // Taken before the record is appended, so it is the record's start and the first one is 0, as
    // decode_promoted_index requires.
    offsets.push_back(static_cast<std::uint32_t>(records.size()));
    append_index_info(block, records);
  }
  ByteWriter promoted;
  promoted.unsigned_vint(entry.header_length);
  append_big_deletion_time(entry.partition_deletion, promoted);
  promoted.unsigned_vint(entry.blocks.size());
  promoted.bytes(records.view());
  for (std::uint32_t offset : offsets) promoted.u32_be(offset);
  out.unsigned_vint(promoted.size());
  out.bytes(promoted.view());
}

std::vector<std::uint8_t> encode_index_entry(const IndexEntryFields& entry) {
  ByteWriter out;
  append_index_entry(entry, out);
  return out.take();
}

}  // namespace hx
