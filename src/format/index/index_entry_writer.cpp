#include "format/index/index_entry_writer.h"

#include <fmt/format.h>

#include "base/byte_cursor.h"

namespace hx {

void append_big_deletion_time(const BigDeletionTime& dt, ByteWriter& out) {
  out.i32_be(dt.local_deletion_time);
  out.i64_be(dt.marked_for_delete_at);
}

void append_index_info(const IndexInfoRecord& block, ByteWriter& out) {
  out.bytes(block.first_name);
  out.bytes(block.last_name);
  out.unsigned_vint(block.offset);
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

Result<IndexInfoRecord> decode_index_info(std::span<const std::uint8_t> record, const ClusteringPrefixSizer& prefix_size,
                                    std::string_view what, std::uint64_t base_offset) {
  ByteCursor cur(record, what, base_offset);
  IndexInfoRecord out;
  for (std::vector<std::uint8_t>* name : {&out.first_name, &out.last_name}) {
    HX_ASSIGN_OR_RETURN(const size_t n, prefix_size(cur.rest()));
    HX_TRY(cur.require(n, "IndexInfoRecord clustering prefix"));
    HX_ASSIGN_OR_RETURN(auto bytes, cur.bytes(n));
    name->assign(bytes.begin(), bytes.end());
  }
  HX_ASSIGN_OR_RETURN(out.offset, cur.unsigned_vint());
  const std::uint64_t width_at = cur.offset();
  HX_ASSIGN_OR_RETURN(const std::int64_t delta, cur.signed_vint());
  if (delta < -kIndexInfoWidthBase) {
    return fail(cur.corruption(fmt::format("IndexInfoRecord width {} at offset {} is negative", delta + kIndexInfoWidthBase,
                                           width_at)));
  }
  out.width = static_cast<std::uint64_t>(delta + kIndexInfoWidthBase);
  HX_ASSIGN_OR_RETURN(const std::uint8_t has_marker, cur.u8());
  if (has_marker > 1) return fail(cur.corruption(fmt::format("IndexInfoRecord end-open-marker flag {}", has_marker)));
  if (has_marker == 1) {
    BigDeletionTime dt;
    HX_ASSIGN_OR_RETURN(dt.local_deletion_time, cur.i32_be());
    HX_ASSIGN_OR_RETURN(dt.marked_for_delete_at, cur.i64_be());
    out.end_open_marker = dt;
  }
  if (!cur.at_end()) {
    return fail(cur.corruption(fmt::format("{} bytes left over after an IndexInfoRecord record", cur.remaining())));
  }
  return out;
}

}  // namespace hx
