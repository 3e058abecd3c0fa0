/*
 * Reads Index.db in two stages. parse_index_data walks the file once, checks the frame of each
 * entry and keeps the bytes with the entry starts; IndexEntries then decodes entries again on
 * demand without bounds checks, relying on that walk. IndexReader adds lookup by key through a
 * hash table built on the first get(). The content of a promoted index is not checked by the walk
 * but by decode_promoted_index, when a caller passes it those bytes.
 */
#include "format/index/index_reader.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <functional>

#include "base/byte_cursor.h"
#include "format/header/header_spec.h"

namespace hx {
namespace {

// The live partition deletion of the "oa" DeletionTime form.
constexpr std::uint8_t kLiveDeletionFlag = 0x80;
// Bytes of a non-live DeletionTime (either form) and of one block offset.
constexpr std::uint64_t kDeletionTimeBytes = 12;
constexpr std::uint64_t kBlockOffsetBytes = 4;

// An unsigned vint of Index.db; a truncated one names the field, its offset
// and the file's length.
Result<std::uint64_t> read_vint(ByteCursor& cur, std::string_view what, std::string_view field, std::uint64_t limit) {
  const std::uint64_t at = cur.offset();
  auto v = cur.unsigned_vint();
  if (!v) {
    return fail(Error::corruption(
        fmt::format("{}: truncated {}: unsigned vint at offset {} runs past the limit {}", what, field, at, limit)));
  }
  return *v;
}

// The largest Index.db an entry's 4-byte start can address (the component
// size limit of os/component_file.h).
constexpr std::uint64_t kMaxIndexBytes = std::uint64_t{1} << 32;

// Building and probing the key table must both use this hash. It stays in memory, so its values
// need not agree between runs.
std::uint64_t key_hash(std::span<const std::uint8_t> key) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

bool same_bytes(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> key) {
  // The test for an empty key keeps memcmp from being given the null pointer an empty span may
  // hold.
  return stored.size() == key.size() && (key.empty() || std::memcmp(stored.data(), key.data(), key.size()) == 0);
}

// An unsigned vint of an entry that the decode has already read whole.
std::uint64_t decoded_vint(const std::uint8_t*& p) {
  const std::uint8_t first = *p++;
  if (first < 0x80) return first;
  // The leading one bits of the first byte count the bytes that follow, and the bits after the
  // next zero start the value. For 0x81 0x00, extra is 1, the mask 0x3F leaves 1, and the second
  // byte makes it 256. With 0xFF the mask is 0 and the value is the eight bytes that follow.
  const int extra = std::countl_one(first);
  std::uint64_t v = first & (0xFFu >> (extra + 1));
  for (int i = 0; i < extra; ++i) v = (v << 8) | *p++;
  return v;
}

// The key of the entry at `p`, leaving `p` after it.
std::span<const std::uint8_t> decoded_key(const std::uint8_t*& p) {
  const size_t length = (size_t{p[0]} << 8) | p[1];
  const std::span<const std::uint8_t> key(p + 2, length);
  p += 2 + length;
  return key;
}

}  // namespace

IndexEntry IndexEntries::operator[](size_t i) const {
  // There is no range check: `i` must be below size(). The spans set below point into bytes_, so
  // building an entry copies no key.
  const std::uint8_t* p = bytes_.data() + starts_[i];
  IndexEntry e;
  e.key = decoded_key(p);
  e.position = decoded_vint(p);
  const std::uint64_t promoted_size = decoded_vint(p);
  e.promoted_index = std::span<const std::uint8_t>(p, static_cast<size_t>(promoted_size));
  e.ordinal = i;
  return e;
}

std::span<const std::uint8_t> IndexEntries::key(size_t i) const {
  const std::uint8_t* p = bytes_.data() + starts_[i];
  return decoded_key(p);
}

std::uint64_t IndexEntries::position(size_t i) const {
  const std::uint8_t* p = bytes_.data() + starts_[i];
  // Called to move `p` past the key; the key itself is not needed.
  decoded_key(p);
  return decoded_vint(p);
}

Result<ParsedIndex> parse_index_data(std::span<const std::uint8_t> bytes, std::string_view what,
                                     const IndexReadOptions& options) {
  return parse_index_data(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), what, options);
}

Result<ParsedIndex> parse_index_data(std::vector<std::uint8_t> bytes, std::string_view what,
                                     const IndexReadOptions& options) {
  if (bytes.size() > kMaxIndexBytes) {
    return fail(Error::corruption(
        fmt::format("{}: {} bytes, more than the {} an Index.db may hold", what, bytes.size(), kMaxIndexBytes)));
  }
  ParsedIndex out;
  if (options.allow_own_header) {
    if (auto spec = get_header_spec(HeaderComponent::Index)) {
      // A header that does not parse is no error here: header_size stays 0 and the entries are
      // read from the first byte.
      if (auto header = parse_component_header(bytes, **spec)) out.header_size = header->header_size;
    }
  }
  const std::span<const std::uint8_t> all(bytes);
  // The cursor starts after the header but counts from the file's first byte. The entry starts
  // taken from it therefore index the kept bytes, which still include the header.
  ByteCursor cur(all.subspan(out.header_size), what, out.header_size);
  std::vector<std::uint32_t> starts;
  std::optional<std::uint64_t> previous;
  while (!cur.at_end()) {
    const std::uint64_t entry_offset = cur.offset();
    HX_TRY(cur.require(2, "key length"));
    HX_ASSIGN_OR_RETURN(std::uint16_t key_length, cur.u16_be());
    HX_TRY(cur.require(key_length, "key"));
    HX_TRY(cur.skip(key_length));
    HX_ASSIGN_OR_RETURN(std::uint64_t position, read_vint(cur, what, "position", bytes.size()));
    // A position equal to the length is refused too: with a Data.db of 100 bytes, 99 passes and
    // 100 does not.
    if (options.data_size && position >= *options.data_size) {
      return fail(Error::corruption(fmt::format(
          "{}: entry at offset {} has Data.db position {}, beyond the Data.db length {}", what, entry_offset,
          position, *options.data_size)));
    }
    // Positions must rise strictly, so equal ones fail as well; next_position can then serve as
    // the end of a partition. The optional lets the first position be 0.
    if (previous && position <= *previous) {
      return fail(Error::corruption(fmt::format(
          "{}: entry at offset {} has Data.db position {}, not after the previous entry's {}", what, entry_offset,
          position, *previous)));
    }
    previous = position;
    HX_ASSIGN_OR_RETURN(std::uint64_t promoted_size, read_vint(cur, what, "promoted index size", bytes.size()));
    HX_TRY(cur.require(promoted_size, "promoted index"));
    HX_TRY(cur.skip(promoted_size));
    // The size check at the top keeps each start below 2^32, so the cast loses nothing.
    starts.push_back(static_cast<std::uint32_t>(entry_offset));
  }
  // The starts are kept as long as the index, so the slack left by growing the vector is given
  // back first.
  starts.shrink_to_fit();
  out.entries.bytes_ = std::move(bytes);
  out.entries.starts_ = std::move(starts);
  return out;
}

// The table sits behind a pointer because a once_flag cannot be moved and a reader can. A
// moved-from reader has no table, so get() must not be called on it.
IndexReader::IndexReader(std::string path, IndexEntries entries)
    : path_(std::move(path)), entries_(std::move(entries)), key_table_(std::make_unique<KeyTable>()) {}

const IndexReader::KeyTable& IndexReader::key_table() const {
  KeyTable& table = *key_table_;
  // Concurrent first lookups meet here: one builds while the others wait, and afterwards the table
  // is only read. If the build throws, the next call tries again.
  std::call_once(table.built, [&] {
    const size_t n = entries_.size();
    // Leaves `slots` empty, which get() tests before it probes.
    if (n == 0) return;
    // Every entry takes at least 4 bytes of a file of at most 2^32: there
    // are at most 2^30, so ordinal + 1 takes at most 31 bits and leaves at
    // least 1 for the hash.
    table.ordinal_bits = static_cast<unsigned>(std::bit_width(n));
    // This leaves at least one slot empty, which is what ends a probe for an absent key: 9 entries
    // get 13 slots.
    table.slots.assign(n + n / 3 + 1, 0);
    const std::uint32_t ordinal_mask = (std::uint32_t{1} << table.ordinal_bits) - 1;
    for (size_t i = 0; i < n; ++i) {
      const std::span<const std::uint8_t> key = entries_.key(i);
      const std::uint64_t hash = key_hash(key);
      const std::uint32_t tag = table.tag(hash);
      // Storing i + 1 keeps an occupied slot from being 0 even when the tag is 0. With 5 entries,
      // ordinal_bits is 3, the low bits hold 1 to 5 and the tag has the other 29.
      const std::uint32_t value = (tag << table.ordinal_bits) | static_cast<std::uint32_t>(i + 1);
      for (size_t s = table.home_slot(hash);; s = table.next_slot(s)) {
        std::uint32_t& slot = table.slots[s];
        if (slot == 0) {
          slot = value;
          break;
        }
        // A later entry of the same key replaces the earlier one.
        if ((slot >> table.ordinal_bits) == tag && same_bytes(entries_.key((slot & ordinal_mask) - 1), key)) {
          slot = value;
          break;
        }
      }
    }
  });
  return table;
}

std::optional<IndexEntry> IndexReader::get(std::span<const std::uint8_t> key) const {
  const KeyTable& table = key_table();
  // Without this, an empty index would read slot 0 of an empty vector.
  if (table.slots.empty()) return std::nullopt;
  const std::uint64_t hash = key_hash(key);
  const std::uint32_t tag = table.tag(hash);
  const std::uint32_t ordinal_mask = (std::uint32_t{1} << table.ordinal_bits) - 1;
  // Follows the same path as the build. Entries are not removed from the table, so reaching an
  // empty slot proves the key absent.
  for (size_t s = table.home_slot(hash);; s = table.next_slot(s)) {
    const std::uint32_t slot = table.slots[s];
    if (slot == 0) return std::nullopt;
    if ((slot >> table.ordinal_bits) == tag) {
      const size_t ordinal = (slot & ordinal_mask) - 1;
      // The next entry (whose position ends the partition) is fetched while
      // the key bytes are compared.
      if (ordinal + 1 < entries_.size()) __builtin_prefetch(entries_.start(ordinal + 1));
      // Equal tags do not prove equal keys, so the bytes decide; on a mismatch the probe goes on.
      if (same_bytes(entries_.key(ordinal), key)) return entries_[ordinal];
    }
  }
}

std::optional<std::uint64_t> IndexReader::next_position(const IndexEntry& entry) const {
  const size_t next = entry.ordinal + 1;
  if (next >= entries_.size()) return std::nullopt;
  return entries_.position(next);
}

Result<PromotedIndex> decode_promoted_index(std::span<const std::uint8_t> bytes, bool improved_deletion_time,
                                            std::string_view what, std::uint64_t base_offset) {
  // The block offsets lie at the end, after records of varying length. So the count is read first,
  // the table's place is worked out from the end of the input, and the records are cut out once
  // the offsets are known.
  ByteCursor cur(bytes, what, base_offset);
  PromotedIndex out;
  HX_ASSIGN_OR_RETURN(out.header_length, cur.unsigned_vint());
  if (improved_deletion_time) {
    HX_TRY(cur.require(1, "partition deletion"));
    // The byte is looked at without being consumed: when its top bit is clear, it is the first
    // byte of the i64 read below.
    if ((cur.rest()[0] & kLiveDeletionFlag) != 0) {
      HX_TRY(cur.skip(1));
    } else {
      HX_TRY(cur.require(kDeletionTimeBytes, "partition deletion"));
      HX_ASSIGN_OR_RETURN(out.partition_deletion.marked_for_delete_at, cur.i64_be());
      HX_ASSIGN_OR_RETURN(std::uint32_t ldt, cur.u32_be());
      // Read as unsigned and widened, so a time past 2^31 stays positive.
      out.partition_deletion.local_deletion_time = ldt;
      out.partition_deletion.live = false;
    }
  } else {
    HX_TRY(cur.require(kDeletionTimeBytes, "partition deletion"));
    HX_ASSIGN_OR_RETURN(std::int32_t ldt, cur.i32_be());
    HX_ASSIGN_OR_RETURN(std::int64_t mfda, cur.i64_be());
    // This form has no flag: a deletion is live when both fields hold their extreme values. The
    // local time also comes first here, the reverse of the other form.
    out.partition_deletion = PromotedDeletionTime{ldt == INT32_MAX && mfda == INT64_MIN, mfda, ldt};
  }
  const std::uint64_t count_offset = cur.offset();
  HX_ASSIGN_OR_RETURN(std::uint64_t count, cur.unsigned_vint());
  // Dividing the bytes left, instead of multiplying the count, cannot overflow and also bounds the
  // reserve below. With 10 bytes left, at most 2 blocks pass.
  if (count == 0 || count > cur.remaining() / kBlockOffsetBytes) {
    return fail(Error::corruption(fmt::format(
        "{}: promoted index block count {} at offset {} does not fit the {} bytes that follow (limit {})", what, count,
        count_offset, cur.remaining(), base_offset + bytes.size())));
  }
  const std::uint64_t table_size = count * kBlockOffsetBytes;
  const std::uint64_t blocks_start = cur.position();
  // The records fill what lies between the count and the table: 100 bytes left and 3 blocks give a
  // table of 12 and records of 88.
  const std::uint64_t blocks_size = cur.remaining() - table_size;
  HX_TRY(cur.skip(blocks_size));
  std::vector<std::uint64_t> offsets;
  offsets.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(std::uint32_t off, cur.u32_be());
    // Starting at 0, rising strictly and staying below blocks_size means the records cover the
    // area without gaps, none is empty, and the subtraction in the loop below cannot wrap.
    const bool first_ok = i > 0 || off == 0;
    const bool rising = i == 0 || off > offsets.back();
    if (!first_ok || !rising || off >= blocks_size) {
      return fail(Error::corruption(fmt::format(
          "{}: promoted index block {} has offset {}, outside the {} bytes of blocks or out of order (offset {})",
          what, i, off, blocks_size, cur.offset() - kBlockOffsetBytes)));
    }
    offsets.push_back(off);
  }
  out.blocks.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Each record runs to the next offset and the last to the end of the area: offsets 0, 30 and
    // 55 in 88 bytes give lengths 30, 25 and 33.
    const std::uint64_t end = i + 1 < count ? offsets[i + 1] : blocks_size;
    out.blocks.push_back(bytes.subspan(blocks_start + offsets[i], end - offsets[i]));
  }
  return out;
}

}  // namespace hx
