/*
 * Decodes the data attached to trie nodes, and the partition entries that lead to a row-index
 * trie. The two node readers take the field widths from the node's payload flags and return
 * nothing when those are 0, while damaged bytes give Corruption errors. Each cursor is started
 * with its offset in the image, so in.offset() can be passed on as an image position; that is how
 * read_deletion_time is reached from both the row-index payload and the partition entry.
 */
#include "format/bti/trie_payload.h"

#include <fmt/format.h>

#include "base/byte_cursor.h"

namespace hx::bti {
namespace {

// Bit 3 of the flags nibble, which leaves the low three bits for an offset width of 1 to 7 bytes.
constexpr std::uint8_t kHasOpenMarker = 8;    // Rows.db flag
constexpr std::uint8_t kLiveDeletion = 0x80;  // the whole byte, nothing else
// An 8-byte timestamp followed by a 4-byte deletion time.
constexpr std::uint64_t kDeletionBytes = 12;

}  // namespace

Result<std::optional<PartitionPayload>> read_partition_payload(const TrieImage& image, const TrieNode& node) {
  const std::uint8_t flags = node.payload_flags();
  if (flags == 0) return std::optional<PartitionPayload>{};
  // subspan must not be given an offset past the end. An offset equal to the size is allowed and
  // gives an empty cursor.
  if (node.payload_position() > image.bytes.size()) {
    return fail(Error::corruption(fmt::format("{}: payload of the node at offset {} starts past the end", image.what,
                                              node.position())));
  }
  ByteCursor in(image.bytes.subspan(node.payload_position()), image.what, node.payload_position());
  PartitionPayload payload;
  int width = flags;
  // Below kHasHashByte the flags value is itself the number of position bytes. From kHasHashByte
  // up, a hash byte comes first and the count restarts at 1, so flags equal to kHasHashByte mean
  // one hash byte and one position byte. The width is thus never 0.
  if (flags >= kHasHashByte) {
    HX_ASSIGN_OR_RETURN(payload.hash_byte, in.u8());
    width = flags - (kHasHashByte - 1);
  }
  HX_ASSIGN_OR_RETURN(auto bytes, in.bytes(width));
  set_partition_position(read_sized_int(bytes), payload);
  return std::optional<PartitionPayload>{payload};
}

// Returns nothing for a live marker, which is one byte long, and a DeletionTime for the 12-byte
// form. `consumed` is set only on success.
Result<std::optional<DeletionTime>> read_deletion_time(const TrieImage& image, std::uint64_t position,
                                                       std::uint64_t& consumed) {
  if (position >= image.bytes.size()) {
    return fail(Error::corruption(fmt::format("{}: truncated deletion time at offset {}", image.what, position)));
  }
  const std::uint8_t first = image.bytes[position];
  // The top bit separates the two forms. When it is clear, this byte is already the first byte of
  // the timestamp, so a decoded timestamp is never negative.
  if (first & 0x80) {
    if (first != kLiveDeletion) {
      return fail(Error::corruption(
          fmt::format("{}: invalid deletion time flags 0x{:02x} at offset {}", image.what, first, position)));
    }
    consumed = 1;
    return std::optional<DeletionTime>{};
  }
  // Starts again at `position`, not after the byte just examined, because that byte belongs to the
  // timestamp.
  ByteCursor in(image.bytes.subspan(position), image.what, position);
  HX_TRY(in.require(kDeletionBytes, "deletion time"));
  DeletionTime d;
  HX_ASSIGN_OR_RETURN(d.marked_for_delete_at, in.i64_be());
  HX_ASSIGN_OR_RETURN(d.local_deletion_time, in.u32_be());
  consumed = kDeletionBytes;
  return std::optional<DeletionTime>{d};
}

Result<std::optional<RowIndexPayload>> read_row_index_payload(const TrieImage& image, const TrieNode& node) {
  const std::uint8_t flags = node.payload_flags();
  if (flags == 0) return std::optional<RowIndexPayload>{};
  // Flags 0x0B mean a 3-byte offset followed by an open marker. Flags 8 announce a marker with no
  // offset, which is rejected below.
  const int width = flags & ~kHasOpenMarker;
  if (width == 0) {
    return fail(Error::corruption(fmt::format("{}: row-index payload of the node at offset {} has no offset bytes",
                                              image.what, node.position())));
  }
  if (node.payload_position() > image.bytes.size()) {
    return fail(Error::corruption(fmt::format("{}: payload of the node at offset {} starts past the end", image.what,
                                              node.position())));
  }
  ByteCursor in(image.bytes.subspan(node.payload_position()), image.what, node.payload_position());
  HX_ASSIGN_OR_RETURN(auto bytes, in.bytes(width));
  RowIndexPayload payload;
  payload.offset = read_sized_int(bytes);
  if (flags & kHasOpenMarker) {
    std::uint64_t consumed = 0;
    // The marker starts right after the offset bytes, where the cursor now stands. Its length is
    // not needed, as nothing is read after it.
    HX_ASSIGN_OR_RETURN(payload.open_marker, read_deletion_time(image, in.offset(), consumed));
  }
  return std::optional<RowIndexPayload>{payload};
}

Result<RowsEntry> read_rows_entry(const TrieImage& rows_db, std::uint64_t offset) {
  if (offset >= rows_db.bytes.size()) {
    return fail(Error::corruption(fmt::format("{}: partition entry offset {} is outside the file ({} bytes)",
                                              rows_db.what, offset, rows_db.bytes.size())));
  }
  ByteCursor in(rows_db.bytes.subspan(offset), rows_db.what, offset);
  RowsEntry entry;
  HX_ASSIGN_OR_RETURN(const std::uint16_t key_length, in.u16_be());
  HX_ASSIGN_OR_RETURN(entry.key, in.bytes(key_length));
  // The root delta counts from here, after the key and before the data position, so this must be
  // taken before the next read. For an entry at 100 with a 4-byte key the base is 106, and a delta
  // of -26 puts the root at 80.
  const std::uint64_t base = in.offset();
  HX_ASSIGN_OR_RETURN(entry.data_position, in.unsigned_vint());
  HX_ASSIGN_OR_RETURN(const std::int64_t delta, in.signed_vint());
  HX_ASSIGN_OR_RETURN(const std::uint64_t blocks, in.unsigned_vint());
  // The root is written before its entry, so the delta is negative in
  // practice; anything landing outside the file is damage.
  const std::int64_t root = static_cast<std::int64_t>(base) + delta;
  if (delta >= static_cast<std::int64_t>(rows_db.bytes.size()) || root < 0 ||
      static_cast<std::uint64_t>(root) >= rows_db.bytes.size()) {
    return fail(Error::corruption(fmt::format("{}: partition entry at offset {}: row-index root {} + {} is outside the file",
                                              rows_db.what, offset, base, delta)));
  }
  // Checked before the narrowing to 32 bits below, which would silently drop the high bits.
  if (blocks > 0xFFFFFFFFu) {
    return fail(Error::corruption(
        fmt::format("{}: partition entry at offset {}: implausible block count {}", rows_db.what, offset, blocks)));
  }
  entry.trie_root = static_cast<std::uint64_t>(root);
  entry.block_count = static_cast<std::uint32_t>(blocks);
  std::uint64_t consumed = 0;
  // The deletion time is the last field of the entry, so the cursor is not moved past it and
  // `consumed` goes unused.
  HX_ASSIGN_OR_RETURN(entry.partition_deletion, read_deletion_time(rows_db, in.offset(), consumed));
  return entry;
}

}  // namespace hx::bti
