#include "format/index/index_reader.h"

#include <fmt/format.h>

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

std::uint64_t key_hash(std::span<const std::uint8_t> key) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

bool same_bytes(const std::uint8_t* stored, std::uint64_t stored_size, std::span<const std::uint8_t> key) {
  return stored_size == key.size() && (key.empty() || std::memcmp(stored, key.data(), key.size()) == 0);
}

}  // namespace

Result<ParsedIndex> parse_index_data(std::span<const std::uint8_t> bytes, std::string_view what,
                                     const IndexReadOptions& options) {
  ParsedIndex out;
  if (options.allow_own_header) {
    if (auto spec = get_header_spec(HeaderComponent::Index)) {
      if (auto header = parse_component_header(bytes, **spec)) out.header_size = header->header_size;
    }
  }
  ByteCursor cur(bytes.subspan(out.header_size), what, out.header_size);
  std::optional<std::uint64_t> previous;
  while (!cur.at_end()) {
    const std::uint64_t entry_offset = cur.offset();
    HX_TRY(cur.require(2, "key length"));
    HX_ASSIGN_OR_RETURN(std::uint16_t key_length, cur.u16_be());
    HX_TRY(cur.require(key_length, "key"));
    HX_ASSIGN_OR_RETURN(auto key, cur.bytes(key_length));
    HX_ASSIGN_OR_RETURN(std::uint64_t position, read_vint(cur, what, "position", bytes.size()));
    if (options.data_size && position >= *options.data_size) {
      return fail(Error::corruption(fmt::format(
          "{}: entry at offset {} has Data.db position {}, beyond the Data.db length {}", what, entry_offset,
          position, *options.data_size)));
    }
    if (previous && position <= *previous) {
      return fail(Error::corruption(fmt::format(
          "{}: entry at offset {} has Data.db position {}, not after the previous entry's {}", what, entry_offset,
          position, *previous)));
    }
    previous = position;
    HX_ASSIGN_OR_RETURN(std::uint64_t promoted_size, read_vint(cur, what, "promoted index size", bytes.size()));
    HX_TRY(cur.require(promoted_size, "promoted index"));
    HX_ASSIGN_OR_RETURN(auto promoted, cur.bytes(promoted_size));
    IndexEntry e;
    e.key = std::make_shared<const std::vector<std::uint8_t>>(key.begin(), key.end());
    e.partition_key = e.key;
    e.position = position;
    if (promoted_size > 0) e.promoted_index.emplace(promoted.begin(), promoted.end());
    out.entries.push_back(std::move(e));
  }
  return out;
}

IndexReader::IndexReader(std::string path, std::vector<IndexEntry> entries)
    : path_(std::move(path)), entries_(std::move(entries)) {
  build_key_table();
}

void IndexReader::build_key_table() {
  if (entries_.empty()) return;
  size_t capacity = 2;
  while (capacity < 2 * entries_.size()) capacity *= 2;
  key_table_.assign(capacity, KeySlot{});
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::vector<std::uint8_t>& key = *entries_[i].key;
    const std::uint64_t hash = key_hash(key);
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
      KeySlot& slot = key_table_[s];
      if (slot.entry == kNoEntry) {
        slot = KeySlot{hash, key.data(), key.size(), i};
        break;
      }
      // A later entry of the same key replaces the earlier one.
      if (slot.hash == hash && same_bytes(slot.key, slot.key_size, key)) {
        slot.entry = i;
        break;
      }
    }
  }
}

const IndexEntry* IndexReader::get(std::span<const std::uint8_t> key) const {
  if (key_table_.empty()) return nullptr;
  const std::uint64_t hash = key_hash(key);
  const size_t mask = key_table_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const KeySlot& slot = key_table_[s];
    if (slot.entry == kNoEntry) return nullptr;
    if (slot.hash == hash) {
      // The entry and the next one's position (the partition's end) are
      // fetched while the key bytes are compared: three misses at once
      // rather than one after another.
      __builtin_prefetch(&entries_[slot.entry]);
      if (slot.entry + 1 < entries_.size()) __builtin_prefetch(&entries_[slot.entry + 1].position);
      if (same_bytes(slot.key, slot.key_size, key)) return &entries_[slot.entry];
    }
  }
}

std::optional<std::uint64_t> IndexReader::next_position(const IndexEntry& entry) const {
  const size_t next = static_cast<size_t>(&entry - entries_.data()) + 1;
  if (next >= entries_.size()) return std::nullopt;
  return entries_[next].position;
}

Result<PromotedIndex> decode_promoted_index(std::span<const std::uint8_t> bytes, bool improved_deletion_time,
                                            std::string_view what, std::uint64_t base_offset) {
  ByteCursor cur(bytes, what, base_offset);
  PromotedIndex out;
  HX_ASSIGN_OR_RETURN(out.header_length, cur.unsigned_vint());
  if (improved_deletion_time) {
    HX_TRY(cur.require(1, "partition deletion"));
    if ((cur.rest()[0] & kLiveDeletionFlag) != 0) {
      HX_TRY(cur.skip(1));
    } else {
      HX_TRY(cur.require(kDeletionTimeBytes, "partition deletion"));
      HX_ASSIGN_OR_RETURN(out.partition_deletion.marked_for_delete_at, cur.i64_be());
      HX_ASSIGN_OR_RETURN(std::uint32_t ldt, cur.u32_be());
      out.partition_deletion.local_deletion_time = ldt;
      out.partition_deletion.live = false;
    }
  } else {
    HX_TRY(cur.require(kDeletionTimeBytes, "partition deletion"));
    HX_ASSIGN_OR_RETURN(std::int32_t ldt, cur.i32_be());
    HX_ASSIGN_OR_RETURN(std::int64_t mfda, cur.i64_be());
    out.partition_deletion = PromotedDeletionTime{ldt == INT32_MAX && mfda == INT64_MIN, mfda, ldt};
  }
  const std::uint64_t count_offset = cur.offset();
  HX_ASSIGN_OR_RETURN(std::uint64_t count, cur.unsigned_vint());
  if (count == 0 || count > cur.remaining() / kBlockOffsetBytes) {
    return fail(Error::corruption(fmt::format(
        "{}: promoted index block count {} at offset {} does not fit the {} bytes that follow (limit {})", what, count,
        count_offset, cur.remaining(), base_offset + bytes.size())));
  }
  const std::uint64_t table_size = count * kBlockOffsetBytes;
  const std::uint64_t blocks_start = cur.position();
  const std::uint64_t blocks_size = cur.remaining() - table_size;
  HX_TRY(cur.skip(blocks_size));
  std::vector<std::uint64_t> offsets;
  offsets.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(std::uint32_t off, cur.u32_be());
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
    const std::uint64_t end = i + 1 < count ? offsets[i + 1] : blocks_size;
    out.blocks.push_back(bytes.subspan(blocks_start + offsets[i], end - offsets[i]));
  }
  return out;
}

}  // namespace hx
