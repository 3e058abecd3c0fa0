#include "sstable/point_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "format/bti/trie_walk.h"
#include "format/index/index_info.h"
#include "format/rows/clustering_bytes.h"
#include "format/rows/read_shadow.h"
#include "format/rows/unfiltered_reader.h"
#include "format/values/byte_comparable.h"
#include "format/values/value_encoder.h"
#include "sstable/bti_lookup.h"
#include "sstable/data_range.h"
#include "sstable/legacy_partitions.h"
#include "sstable/legacy_rows.h"
#include "sstable/partition_reuse.h"
#include "sstable/walked_partitions.h"

namespace hx {

namespace {

bool same_key(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Bytes of a slice's blocks read at first; each further piece doubles
// what was read.
constexpr std::uint64_t kSlicePiece = 16u << 10;

// The largest first piece a reader learns to view (see slice_into).
constexpr std::uint64_t kMaxFirstPiece = 1u << 20;

// Largest read buffer a thread keeps between point reads.
constexpr size_t kMaxKeptReadBuffer = 1u << 20;

// A byte buffer lent by the thread's own pool and emptied on return; point
// reads copy partitions and blocks into it instead of into fresh memory.
class ReadBuffer {
 public:
  ReadBuffer() {
    if (!spares().empty()) {
      buffer_ = std::move(spares().back());
      spares().pop_back();
    }
  }
  ~ReadBuffer() {
    if (buffer_.capacity() > kMaxKeptReadBuffer) return;
    buffer_.clear();
    spares().push_back(std::move(buffer_));
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::vector<std::uint8_t>& operator*() { return buffer_; }

 private:
  static std::vector<std::vector<std::uint8_t>>& spares() {
    thread_local std::vector<std::vector<std::uint8_t>> kept;
    return kept;
  }

  std::vector<std::uint8_t> buffer_;
};

// The absolute end of the partition that starts at `relative`, the next
// one starting at `next` (relative; none for the last).
Result<std::uint64_t> partition_end(const SSTableReader& reader, std::uint64_t relative,
                                    std::optional<std::uint64_t> next) {
  const std::uint64_t total = uncompressed_data_length(reader);
  const std::uint64_t end = next ? *next + reader.data_offset() : total;
  if (end > total || end <= relative + reader.data_offset()) {
    return fail(Error::corruption(fmt::format("{}: the partition at offset {} ends at {}, outside the {} bytes of data",
                                              reader.path(), relative + reader.data_offset(), end, total)));
  }
  return end;
}

// A new Partition with what `work` holds. The rows change hands with their
// list; `work` takes a row list the thread has finished with, so the next
// read's rows land in buffers already there (row_pool.h), and keeps its key
// buffer.
Partition take_partition(Partition& work) {
  Partition out;
  out.key = take_kept_key();
  out.key.assign(work.key.begin(), work.key.end());
  out.deletion = work.deletion;
  if (work.static_row) out.static_row = std::move(*work.static_row);
  out.unfiltereds.swap(work.unfiltereds);
  work.unfiltereds = take_kept_row_list();
  out.offset = work.offset;
  out.end_offset = work.end_offset;
  return out;
}

// The byte-comparable form of a clustering prefix: the order of the table
// (descending columns included) becomes the unsigned order of the bytes.
Result<ByteString> comparable_prefix(const std::vector<ByteComparableColumn>& columns,
                                     const StoredClusteringValues& values, ClusteringKind kind) {
  if (values.size() > columns.size()) {
    return fail(Error::invalid_input(fmt::format("a clustering bound of {} values for a table of {} clustering columns",
                                                 values.size(), columns.size())));
  }
  return byte_comparable_clustering(columns, values, kind);
}

ClusteringKind marker_kind(BoundKind kind) {
  switch (kind) {
    case BoundKind::InclStartBound:
    case BoundKind::ExclEndInclStartBoundary:
      return ClusteringKind::InclusiveStart;
    case BoundKind::ExclStartBound:
      return ClusteringKind::ExclusiveStart;
    case BoundKind::InclEndBound:
    case BoundKind::InclEndExclStartBoundary:
      return ClusteringKind::InclusiveEnd;
    case BoundKind::ExclEndBound:
      return ClusteringKind::ExclusiveEnd;
    default:
      return ClusteringKind::Clustering;
  }
}

struct SliceKeys {
  std::optional<ByteString> start;
  std::optional<ByteString> end;
};


// The terminator the byte-comparable form of a clustering of `kind` ends with.
std::uint8_t clustering_terminator(ClusteringKind kind) {
  switch (kind) {
    case ClusteringKind::Clustering:
      return byte_comparable::kTerminator;
    case ClusteringKind::Static:
      return byte_comparable::kExcluded;
    case ClusteringKind::InclusiveStart:
    case ClusteringKind::ExclusiveEnd:
      return byte_comparable::kLessThanNext;
    case ClusteringKind::ExclusiveStart:
    case ClusteringKind::InclusiveEnd:
      return byte_comparable::kGreaterThanNext;
  }
  return byte_comparable::kTerminator;
}

// A float or double NaN of any bits as the one NaN Java's compare knows:
// Cassandra's clustering comparator has every NaN equal, and after every
// number, where the byte-comparable form of a NaN's own bits (a sign or a
// payload set) would place it elsewhere.
std::span<const std::uint8_t> comparable_nan(const CqlType& type, std::span<const std::uint8_t> value) {
  static constexpr std::uint8_t kDoubleNaN[8] = {0x7F, 0xF8, 0, 0, 0, 0, 0, 0};
  static constexpr std::uint8_t kFloatNaN[4] = {0x7F, 0xC0, 0, 0};
  const bool is_double = type.kind == CqlType::Kind::Double && value.size() == 8;
  const bool is_float = type.kind == CqlType::Kind::Float && value.size() == 4;
  if (!is_double && !is_float) return value;
  // All exponent bits set and a fraction that is not zero.
  std::uint64_t bits = 0;
  for (const std::uint8_t b : value) bits = (bits << 8) | b;
  const bool nan = is_double ? (bits & 0x7FFFFFFFFFFFFFFFULL) > 0x7FF0000000000000ULL
                             : (bits & 0x7FFFFFFFULL) > 0x7F800000ULL;
  if (!nan) return value;
  return is_double ? std::span<const std::uint8_t>(kDoubleNaN) : std::span<const std::uint8_t>(kFloatNaN);
}

// What comparable_prefix gives, written into `out` (its buffer reused): a
// slice compares every row of the blocks it reads, and a fresh key for each
// cost more than the comparison.
Status comparable_prefix_into(const std::vector<ByteComparableColumn>& columns, const StoredClusteringValues& values,
                              ClusteringKind kind, ByteString& out) {
  out.clear();
  if (values.size() > columns.size()) {
    return fail(Error::corruption(
        fmt::format("a clustering of {} values for a table of {} clustering columns", values.size(), columns.size())));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) {
      out.push_back(byte_comparable::kNextComponentNull);
      continue;
    }
    const size_t mark = out.size();
    out.push_back(byte_comparable::kNextComponent);
    HX_ASSIGN_OR_RETURN(const bool present,
                        append_byte_comparable(columns[i].type, comparable_nan(columns[i].type, *values[i]), out));
    if (!present) {
      out[mark] = columns[i].descending ? byte_comparable::kNextComponentEmptyReversed
                                        : byte_comparable::kNextComponentEmpty;
      continue;
    }
    if (columns[i].descending) {
      for (size_t j = mark + 1; j < out.size(); ++j) out[j] ^= 0xFF;
    }
  }
  out.push_back(clustering_terminator(kind));
  return {};
}

// The slice's ends in byte-comparable form, written into `out` (its
// buffers reused): a first-row read builds one end key per read, and a
// fresh key and value list for it cost about as much as the trie descent.
Status slice_keys_into(const std::vector<ByteComparableColumn>& columns, const ClusteringSlice& slice,
                       StoredClusteringValues& values, SliceKeys& out) {
  auto one = [&](const std::optional<ClusteringBound>& bound, ClusteringKind inclusive, ClusteringKind exclusive,
                 std::optional<ByteString>& key) -> Status {
    if (!bound || bound->values.empty()) {
      key.reset();
      return {};
    }
    if (bound->values.size() > columns.size()) {
      return fail(Error::invalid_input(fmt::format(
          "a clustering bound of {} values for a table of {} clustering columns", bound->values.size(),
          columns.size())));
    }
    values.clear();
    for (const auto& v : bound->values) {
      if (v) {
        values.emplace_back(std::span<const std::uint8_t>(*v));
      } else {
        values.emplace_back(std::nullopt);
      }
    }
    if (!key) key.emplace();
    return comparable_prefix_into(columns, values, bound->inclusive ? inclusive : exclusive, *key);
  };
  HX_TRY(one(slice.start, ClusteringKind::InclusiveStart, ClusteringKind::ExclusiveStart, out.start));
  return one(slice.end, ClusteringKind::InclusiveEnd, ClusteringKind::ExclusiveEnd, out.end);
}

// The start of a row or marker: its flags and clustering (as stored, into
// `values`, whose buffer is reused); the cursor is left after the
// clustering, where the unfiltered's size comes. The end-of-partition byte
// has no clustering, nor has the static row.
// -1: before the slice, 0: inside, 1: after it.
int place_in_slice(const SliceKeys& keys, const ByteString& position) {
  if (keys.start && position < *keys.start) return -1;
  if (keys.end && *keys.end < position) return 1;
  return 0;
}

// The part of a partition a slice has to read, relative to its start: its
// header and static row end at `header_end`; the rows from `start` (a
// block start) to `end` (absolute: a block end or the partition's end)
// hold every row of the slice; `open` is the range deletion open at `start`.
struct BlockWindow {
  std::uint64_t header_end = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<DeletionTime> open;
};

ClusteringKind name_kind(BoundKind kind) {
  return kind == BoundKind::Clustering ? ClusteringKind::Clustering : marker_kind(kind);
}

Result<std::optional<BlockWindow>> promoted_index_blocks(const SSTableReader& reader, const PartitionExtent& extent,
                                                         const ColumnLayout& layout,
                                                         const std::vector<ByteComparableColumn>& columns,
                                                         const RowDecodeContext& context, const SliceKeys& keys) {
  const std::span<const std::uint8_t> bytes = extent.promoted_index;
  const std::string what = reader.path() + " promoted index";
  HX_ASSIGN_OR_RETURN(const PromotedIndex index, decode_promoted_index(bytes, context.v5_partition_deletion, what));
  const std::uint64_t size = extent.end - extent.offset;
  // Records are decoded as the binary searches reach them: a slice of a
  // partition of many blocks decodes a few dozen, not all.
  std::vector<std::optional<IndexInfo>> decoded(index.blocks.size());
  auto block = [&](size_t i) -> Result<const IndexInfo*> {
    if (!decoded[i]) {
      const auto& record = index.blocks[i];
      HX_ASSIGN_OR_RETURN(IndexInfo info, decode_index_info(record, context, what,
                                                            static_cast<std::uint64_t>(record.data() - bytes.data())));
      if (info.offset > size || info.width > size - info.offset) {
        return fail(Error::corruption(fmt::format("{}: block {} at {} (+{}) lies outside the partition of {} bytes",
                                                  what, i, info.offset, info.width, size)));
      }
      decoded[i] = std::move(info);
    }
    return &*decoded[i];
  };
  // The first block i in [from, count) for which `past(block i)` holds,
  // `past` being false and then true along the blocks.
  auto search = [&](size_t from, auto&& past) -> Result<size_t> {
    size_t low = from;
    size_t high = index.blocks.size();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      HX_ASSIGN_OR_RETURN(const IndexInfo* info, block(mid));
      HX_ASSIGN_OR_RETURN(const bool is_past, past(*info));
      if (is_past) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  };
  BlockWindow w;
  HX_ASSIGN_OR_RETURN(const IndexInfo* first_block, block(0));
  w.header_end = first_block->offset;
  if (w.header_end == 0) return std::optional<BlockWindow>{};  // no header before the first block: read it whole
  size_t first = 0;
  if (keys.start) {
    // The first block whose last clustering is not before the start.
    HX_ASSIGN_OR_RETURN(first, search(0, [&](const IndexInfo& info) -> Result<bool> {
      HX_ASSIGN_OR_RETURN(const ByteString last, comparable_prefix(columns, info.last.stored, name_kind(info.last.kind)));
      return !(last < *keys.start);
    }));
  }
  w.end = extent.end;
  if (first == index.blocks.size()) {
    w.start = size;
    return std::optional<BlockWindow>{w};
  }
  HX_ASSIGN_OR_RETURN(const IndexInfo* start_block, block(first));
  w.start = start_block->offset;
  if (first > 0) {
    HX_ASSIGN_OR_RETURN(const IndexInfo* before, block(first - 1));
    w.open = before->end_open_marker;
  }
  if (keys.end) {
    // The first block after it whose first clustering is past the end.
    HX_ASSIGN_OR_RETURN(const size_t after, search(first + 1, [&](const IndexInfo& info) -> Result<bool> {
      HX_ASSIGN_OR_RETURN(const ByteString head,
                          comparable_prefix(columns, info.first.stored, name_kind(info.first.kind)));
      return *keys.end < head;
    }));
    if (after < index.blocks.size()) {
      HX_ASSIGN_OR_RETURN(const IndexInfo* end_block, block(after));
      w.end = extent.offset + end_block->offset;
    }
  }
  return std::optional<BlockWindow>{w};
}

// row_index_blocks for every case the direct searches do not settle:
// every entry is enumerated and checked.
Result<std::optional<BlockWindow>> enumerated_row_index_blocks(const SSTableReader& reader,
                                                               const PartitionExtent& extent, const SliceKeys& keys) {
  const bti::TrieImage rows{*reader.rows_db(), "Rows.db"};
  auto entries = bti::enumerate_row_index(rows, extent.rows->trie_root);
  if (!entries) {
    return fail(Error::corruption(fmt::format("{}: the row index of the partition at offset {} is unreadable: {}",
                                              reader.path(), extent.offset, entries.error().to_string())));
  }
  // One entry per block and a last one where the partition ends.
  if (entries->size() < 2) return std::optional<BlockWindow>{};
  const std::uint64_t size = extent.end - extent.offset;
  std::int64_t previous = -1;
  for (const auto& e : *entries) {
    if (e.payload.offset <= previous || static_cast<std::uint64_t>(e.payload.offset) > size) {
      return fail(Error::corruption(fmt::format("{}: row index block offset {} of the partition at offset {} is out "
                                                "of order or beyond its {} bytes",
                                                reader.path(), e.payload.offset, extent.offset, size)));
    }
    previous = e.payload.offset;
  }
  const size_t blocks = entries->size() - 1;
  // Block j holds the clusterings from separator j up to separator j + 1.
  auto last_block_not_after = [&](const ByteString& key) {
    size_t j = 0;
    while (j + 1 < blocks && !(key < (*entries)[j + 1].key)) ++j;
    return j;
  };
  const size_t first = keys.start ? last_block_not_after(*keys.start) : 0;
  const size_t last = keys.end ? last_block_not_after(*keys.end) : blocks - 1;
  BlockWindow w;
  w.header_end = static_cast<std::uint64_t>(entries->front().payload.offset);
  if (w.header_end == 0) return std::optional<BlockWindow>{};
  w.start = static_cast<std::uint64_t>((*entries)[first].payload.offset);
  w.end = last + 1 == blocks ? extent.end
                             : extent.offset + static_cast<std::uint64_t>((*entries)[last + 1].payload.offset);
  if (w.end < extent.offset + w.start) w.end = extent.offset + w.start;
  if (const auto& open = (*entries)[first].payload.open_marker) {
    w.open = DeletionTime{open->marked_for_delete_at, static_cast<std::int64_t>(open->local_deletion_time)};
  }
  return std::optional<BlockWindow>{w};
}

// The blocks a slice reads, through a few descents of the row-index trie
// (its first and last entries, the entry of the slice's start and the one
// after its end) rather than an enumeration of a wide partition's blocks.
// Whatever the descents find out of order, and a start past the last
// block, goes to the enumeration, which reads as it did and reports damage.
Result<std::optional<BlockWindow>> row_index_blocks(const SSTableReader& reader, const PartitionExtent& extent,
                                                    const SliceKeys& keys) {
  const bti::TrieImage rows{*reader.rows_db(), "Rows.db"};
  const std::uint64_t root = extent.rows->trie_root;
  auto searched = [&]() -> Result<std::optional<BlockWindow>> {
    HX_ASSIGN_OR_RETURN(const bti::RowIndexEntry head, bti::row_index_first(rows, root));
    HX_ASSIGN_OR_RETURN(const bti::RowIndexEntry tail, bti::row_index_last(rows, root));
    const std::uint64_t size = extent.end - extent.offset;
    // One entry per block and a last one where the partition ends.
    if (head.node == tail.node || head.payload.offset <= 0 ||
        static_cast<std::uint64_t>(tail.payload.offset) > size || tail.payload.offset <= head.payload.offset) {
      return std::optional<BlockWindow>{};
    }
    bti::RowIndexEntry first = head;
    if (keys.start) {
      HX_ASSIGN_OR_RETURN(const std::optional<bti::RowIndexEntry> floor,
                          bti::row_index_floor(rows, root, *keys.start));
      if (floor) first = *floor;
    }
    if (first.node == tail.node || first.payload.offset < head.payload.offset ||
        first.payload.offset >= tail.payload.offset) {
      return std::optional<BlockWindow>{};
    }
    BlockWindow w;
    w.header_end = static_cast<std::uint64_t>(head.payload.offset);
    w.start = static_cast<std::uint64_t>(first.payload.offset);
    w.end = extent.end;
    if (keys.end) {
      HX_ASSIGN_OR_RETURN(const std::optional<bti::RowIndexEntry> after, bti::row_index_after(rows, root, *keys.end));
      if (after && after->node != tail.node) {
        if (after->payload.offset < head.payload.offset || after->payload.offset >= tail.payload.offset) {
          return std::optional<BlockWindow>{};
        }
        w.end = extent.offset + static_cast<std::uint64_t>(after->payload.offset);
      }
    }
    if (w.end < extent.offset + w.start) w.end = extent.offset + w.start;
    if (const auto& open = first.payload.open_marker) {
      w.open = DeletionTime{open->marked_for_delete_at, static_cast<std::int64_t>(open->local_deletion_time)};
    }
    return std::optional<BlockWindow>{w};
  };
  auto window = searched();
  if (window && *window) return window;
  return enumerated_row_index_blocks(reader, extent, keys);
}

// Which blocks of the partition a slice reads; none when the partition has
// no block index (it is read whole).
Result<std::optional<BlockWindow>> choose_blocks(const SSTableReader& reader, const PartitionExtent& extent,
                                                 const ColumnLayout& layout,
                                                 const std::vector<ByteComparableColumn>& columns,
                                                 const RowDecodeContext& context, const SliceKeys& keys) {
  if (!extent.promoted_index.empty()) {
    return promoted_index_blocks(reader, extent, layout, columns, context, keys);
  }
  if (extent.rows && reader.rows_db() && extent.rows->block_count > 0) return row_index_blocks(reader, extent, keys);
  return std::optional<BlockWindow>{};
}

}  // namespace

namespace {

// locate_partition into `extent`: whether the generation may have the
// partition. Point reads keep one extent per thread rather than move one
// out through a Result on every read.
Result<bool> locate_into(const SSTableReader& reader, const GenerationDecoder& decoder,
                         std::span<const std::uint8_t> key, PartitionExtent& extent) {
  extent.promoted_index = {};
  if (data_layout_of(reader) != DataLayout::RowWalk) {
    // A layout behind our own header keeps no partitions of Cassandra's to
    // point at: the extent runs from the partition's first byte to its last.
    extent.rows.reset();
    HX_ASSIGN_OR_RETURN(const std::shared_ptr<const LegacyCatalogue> catalogue, legacy_catalogue(reader));
    const LegacyPlace* place = catalogue->find(key);
    if (place == nullptr) return false;
    extent.offset = place->pieces.front().offset;
    extent.end = place->pieces.back().end;
    return true;
  }
  if (!reader.partitions_db() && !reader.index()) {
    // No index: the partitions found by a walk of Data.db, a map the filter
    // (which no index has confirmed) is not asked before.
    extent.rows.reset();
    HX_ASSIGN_OR_RETURN(const auto walked, walked_partitions(reader, decoder));
    const WalkedPartition* found = walked->find(key);
    if (found == nullptr) return false;
    extent.offset = found->offset;
    extent.end = found->end;
    return true;
  }
  // One hash serves the filter, the token and Partitions.db's hash byte.
  const Murmur3Hash hash = murmur3_hash(key);
  if (reader.bloom_filter() && !reader.bloom_filter()->might_contain(hash)) return false;
  std::uint64_t relative = 0;
  std::optional<std::uint64_t> next;
  if (reader.partitions_db()) {
    thread_local BtiCandidate candidate;
    HX_ASSIGN_OR_RETURN(const bool found, bti_lookup_partition_into(reader, key, hash, candidate));
    if (!found) return false;
    relative = candidate.position;
    next = candidate.next_position;
    extent.rows = candidate.rows;
  } else {
    extent.rows.reset();
    const std::optional<IndexEntry> entry = reader.index()->get(key);
    if (!entry) return false;
    relative = entry->position;
    extent.promoted_index = entry->promoted_index;
    // Index.db's entries are in Data.db order: the next one bounds this
    // partition, without a search of the whole list.
    next = reader.index()->next_position(*entry);
  }
  extent.offset = relative + reader.data_offset();
  HX_ASSIGN_OR_RETURN(extent.end, partition_end(reader, relative, next));
  return true;
}

}  // namespace

Result<std::optional<PartitionExtent>> locate_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                        std::span<const std::uint8_t> key) {
  PartitionExtent extent;
  HX_ASSIGN_OR_RETURN(const bool found, locate_into(reader, decoder, key, extent));
  if (!found) return std::optional<PartitionExtent>{};
  return std::optional<PartitionExtent>{std::move(extent)};
}

Result<std::optional<Partition>> find_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                std::span<const std::uint8_t> key, const PointReadOptions& options) {
  thread_local Partition work;
  HX_ASSIGN_OR_RETURN(const bool found, find_partition_into(reader, decoder, key, options, work));
  if (!found) return std::optional<Partition>{};
  return std::optional<Partition>{take_partition(work)};
}

namespace {

// Hands the partition on to `sink` once its header shows the key asked
// for; `absent` is set (and the decoding stopped) when it shows another key
// where a trie's candidate may be another key's.
class KeyCheckingSink final : public PartitionSink {
 public:
  KeyCheckingSink(const SSTableReader& reader, std::span<const std::uint8_t> key, PartitionSink& sink)
      : reader_(reader), key_(key), sink_(sink) {}

  Status begin(const PartitionHeader& header, std::uint64_t offset) override {
    if (!same_key(header.key, key_)) {
      if (reader_.partitions_db()) {
        absent = true;
        return fail(Error::invalid_state("another key's partition"));
      }
      return fail(Error::corruption(
          fmt::format("{}: the index places the key at offset {}, where another key is", reader_.path(), offset)));
    }
    return sink_.begin(header, offset);
  }
  Status row(Row& row) override { return sink_.row(row); }
  Status marker(RangeTombstoneMarker& marker) override { return sink_.marker(marker); }
  Status end(std::uint64_t end_offset) override { return sink_.end(end_offset); }

  bool absent = false;

 private:
  const SSTableReader& reader_;
  std::span<const std::uint8_t> key_;
  PartitionSink& sink_;
};

}  // namespace

Result<bool> stream_found_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    std::span<const std::uint8_t> key, const PointReadOptions& options,
                                    PartitionSink& sink) {
  if (data_layout_of(reader) != DataLayout::RowWalk) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> found,
                        find_legacy_partition(reader, decoder, key, LegacyReadOptions{options.decode, options.keep_raw_values}));
    if (!found) return false;
    HX_TRY(replay_partition(*found, sink));
    return true;
  }
  thread_local PartitionExtent located;
  HX_ASSIGN_OR_RETURN(const bool may_have, locate_into(reader, decoder, key, located));
  if (!may_have) return false;
  const PartitionExtent* extent = &located;
  ReadBuffer buffer;
  // A partition inside one chunk is decoded where the block cache holds it.
  CachedBlock held;
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> bytes,
                      view_data_range(reader, extent->offset, extent->end - extent->offset, held, *buffer));
  ByteCursor cursor(bytes, reader.path(), extent->offset);
  std::optional<RowDecodeContext> keeping_raw;
  if (options.keep_raw_values) keeping_raw = decoder.context_keeping_raw_values();
  // The scratch row passes through the partition's rows by swaps: the one
  // kept by the thread holds buffers of an earlier read.
  thread_local PartitionScratch scratch;
  KeyCheckingSink checked(reader, key, sink);
  const Status streamed =
      stream_partition(cursor, keeping_raw ? *keeping_raw : decoder.context(), options.decode, checked, scratch);
  if (checked.absent) return false;
  HX_TRY(streamed);
  return true;
}

Result<bool> find_partition_into(const SSTableReader& reader, const GenerationDecoder& decoder,
                                 std::span<const std::uint8_t> key, const PointReadOptions& options, Partition& out) {
  ReusingSink sink(out, &decoder.layout());
  return stream_found_partition(reader, decoder, key, options, sink);
}

namespace {

// The slice of a partition of a generation behind our own header: the
// partition read whole, its rows kept by their place in the slice. Markers
// (neither layout stores any) would be kept as a whole read keeps them.
Result<bool> legacy_slice_into(const SSTableReader& reader, const GenerationDecoder& decoder,
                               std::span<const std::uint8_t> key, const ClusteringSlice& slice, const SliceKeys& keys,
                               const PointReadOptions& options, Partition& out) {
  HX_ASSIGN_OR_RETURN(std::optional<Partition> found,
                      find_legacy_partition(reader, decoder, key, LegacyReadOptions{options.decode, options.keep_raw_values}));
  if (!found) return false;
  const ColumnLayout& layout = decoder.layout();
  std::vector<ByteComparableColumn> columns(layout.clustering.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].type = layout.clustering[i].type;
    columns[i].descending = layout.clustering[i].descending;
  }
  std::vector<Bytes> encoded;
  StoredClusteringValues values;
  ByteString position;
  Status failed;
  std::erase_if(found->unfiltereds, [&](const Unfiltered& u) {
    const Row* row = std::get_if<Row>(&u);
    if (row == nullptr || !failed) return false;
    encoded.clear();
    values.clear();
    const size_t n = std::min(row->clustering.size(), columns.size());
    for (size_t i = 0; i < n; ++i) {
      if (row->clustering[i].is_null()) {
        encoded.emplace_back();
        continue;
      }
      auto bytes = encode_cassandra_value(columns[i].type, row->clustering[i], decoder.context().values);
      if (!bytes) {
        failed = fail(bytes.error());
        return false;
      }
      encoded.push_back(std::move(*bytes));
    }
    // Spans into `encoded`, once it no longer grows.
    for (size_t i = 0; i < n; ++i) {
      if (row->clustering[i].is_null()) {
        values.emplace_back(std::nullopt);
      } else {
        values.emplace_back(std::span<const std::uint8_t>(encoded[i]));
      }
    }
    if (Status s = comparable_prefix_into(columns, values, ClusteringKind::Clustering, position); !s) {
      failed = s;
      return false;
    }
    return place_in_slice(keys, position) != 0;
  });
  HX_TRY(failed);
  if (slice.reverse) std::reverse(found->unfiltereds.begin(), found->unfiltereds.end());
  out = std::move(*found);
  return true;
}

// The slice of the partition of `key` into `out`; false when the
// generation does not have the partition.
Result<bool> slice_into(const SSTableReader& reader, const GenerationDecoder& decoder,
                        std::span<const std::uint8_t> key, const ClusteringSlice& slice,
                        const PointReadOptions& options, Partition& out) {
  const ColumnLayout& layout = decoder.layout();
  // Buffers the thread keeps between slices: the column list, the slice's
  // end keys and each row's clustering and key are rebuilt in place.
  thread_local std::vector<ByteComparableColumn> columns;
  thread_local SliceKeys keys;
  thread_local StoredClusteringValues stored;
  thread_local ByteString position;
  columns.resize(layout.clustering.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].type = layout.clustering[i].type;
    columns[i].descending = layout.clustering[i].descending;
  }
  HX_TRY(slice_keys_into(columns, slice, stored, keys));
  if (data_layout_of(reader) != DataLayout::RowWalk) return legacy_slice_into(reader, decoder, key, slice, keys, options, out);
  thread_local PartitionExtent located;
  HX_ASSIGN_OR_RETURN(const bool may_have, locate_into(reader, decoder, key, located));
  if (!may_have) return false;
  const PartitionExtent* extent = &located;
  std::optional<RowDecodeContext> keeping_raw;
  if (options.keep_raw_values) keeping_raw = decoder.context_keeping_raw_values();
  const RowDecodeContext& context = keeping_raw ? *keeping_raw : decoder.context();

  HX_ASSIGN_OR_RETURN(const std::optional<BlockWindow> window,
                      choose_blocks(reader, *extent, layout, columns, context, keys));
  // A slice reads a block or two of tens of KiB each time: buffers kept by
  // the thread spare the allocator (and its consolidation of large chunks).
  ReadBuffer head_buffer;
  ReadBuffer body_buffer;
  std::vector<std::uint8_t>& body = *body_buffer;
  const std::uint64_t head_end = window ? extent->offset + window->header_end : extent->end;
  // A slice with an end in a partition without blocks usually stops a few
  // rows in, so only the partition's first bytes are viewed at first: a
  // chunk read past the cache is then decoded only that far, and a
  // partition that runs on into the next chunk mostly never reads it. What
  // does not fit is read again from the whole partition (see below), and
  // the reader views more at first from then on.
  std::uint64_t view_end = head_end;
  if (!window && keys.end) view_end = std::min(head_end, extent->offset + reader.first_piece_bytes());
  CachedBlock held;
  HX_ASSIGN_OR_RETURN(std::span<const std::uint8_t> head,
                      view_data_range(reader, extent->offset, view_end - extent->offset, held, *head_buffer));
  ByteCursor head_cursor(head, reader.path(), extent->offset);
  // Kept by the thread like the buffers above: its key is read in place.
  thread_local PartitionHeader header;
  if (Status read = read_partition_header(head_cursor, context, header); !read) {
    if (view_end == head_end) return fail(read.error());
    view_end = head_end;
    HX_ASSIGN_OR_RETURN(head, view_data_range(reader, extent->offset, view_end - extent->offset, held, *head_buffer));
    head_cursor = ByteCursor(head, reader.path(), extent->offset);
    HX_TRY(read_partition_header(head_cursor, context, header));
    // Keys this long take the first piece's room from the rows after them.
    reader.need_first_piece_bytes(
        std::min(kMaxFirstPiece, std::bit_ceil(head_cursor.position() + reader.first_piece_bytes())));
  }
  if (!std::equal(header.key.begin(), header.key.end(), key.begin(), key.end())) {
    if (reader.partitions_db()) return false;
    return fail(Error::corruption(fmt::format("{}: the index places the key at offset {}, where another key is",
                                              reader.path(), extent->offset)));
  }
  ReusingSink sink(out, &layout);
  HX_TRY(sink.begin(header, extent->offset));
  std::optional<ReadShadow> shadow;
  if (options.decode.shadow_now) {
    shadow.emplace(header.deletion, *options.decode.shadow_now, options.decode.row_liveness);
  }

  // Without blocks the whole partition is in `head`; with them, the bytes
  // from the first block that can hold the slice's start to the end of the
  // last one that can hold its end.
  if (window && window->open && shadow) {
    RangeTombstoneMarker open;
    open.kind = BoundKind::InclStartBound;
    open.deletion = *window->open;
    shadow->apply_marker(open);
  }
  // The scratch row passes through the slice's rows by swaps: the one kept
  // by the thread holds buffers of an earlier read.
  thread_local RowScratch scratch;
  thread_local Row row;
  bool done = false;
  // Where the last row or marker began, in the cursor's bytes.
  size_t last_at = 0;
  auto step = [&](ByteCursor& in, bool static_only) -> Status {
    while (!done && in.remaining() > 0) {
      const ByteCursor at = in;
      last_at = at.position();
      HX_ASSIGN_OR_RETURN(const UnfilteredHead head, read_unfiltered_head(in, layout, stored));
      if (head.flags == unfiltered_flags::kEndOfPartition) {
        done = true;
        break;
      }
      if (head.kind == BoundKind::StaticClustering) {
        in = at;
        HX_TRY(read_row(in, context, scratch, row));
        if (row.liveness.empty() && !row.deletion && row.columns.empty()) continue;
        if (shadow && !shadow->apply_to_row(row)) continue;
        HX_TRY(sink.row(row));
        continue;
      }
      if (static_only) {
        return fail(Error::corruption(fmt::format("{}: the partition at offset {} has rows before its first block",
                                                  reader.path(), extent->offset)));
      }
      const ClusteringKind kind = head.kind == BoundKind::Clustering ? ClusteringKind::Clustering
                                                                     : marker_kind(head.kind);
      HX_TRY(comparable_prefix_into(columns, stored, kind, position));
      const int place = place_in_slice(keys, position);
      if (head.flags & unfiltered_flags::kIsMarker) {
        in = at;
        HX_ASSIGN_OR_RETURN(RangeTombstoneMarker marker, read_marker(in, context));
        if (shadow) {
          // Markers outside the slice still decide what covers its rows.
          shadow->apply_marker(marker);
        } else if (place == 0) {
          HX_TRY(sink.marker(marker));
        }
        if (place > 0) done = true;
        continue;
      }
      if (place > 0) {
        done = true;
        break;
      }
      if (place < 0) {
        // Rows before the slice are stepped over by their size.
        HX_ASSIGN_OR_RETURN(const std::uint64_t size, in.unsigned_vint());
        HX_TRY(in.skip(size));
        continue;
      }
      in = at;
      HX_TRY(read_row(in, context, scratch, row));
      if (shadow && !shadow->apply_to_row(row)) continue;
      HX_TRY(sink.row(row));
    }
    return {};
  };
  Status stepped = step(head_cursor, window.has_value());
  if (view_end < head_end && (!stepped || !done)) {
    // The slice goes on past the first piece: the whole partition, from the
    // row or marker that did not fit (or from where the piece ended). Only
    // a failure over every byte of the partition is an error.
    const size_t resume = stepped ? head_cursor.position() : last_at;
    view_end = head_end;
    HX_ASSIGN_OR_RETURN(head, view_data_range(reader, extent->offset, view_end - extent->offset, held, *head_buffer));
    head_cursor = ByteCursor(head, reader.path(), extent->offset);
    HX_TRY(head_cursor.seek(resume));
    done = false;
    stepped = step(head_cursor, window.has_value());
    if (stepped) {
      reader.need_first_piece_bytes(std::min(kMaxFirstPiece, std::bit_ceil(std::max<std::uint64_t>(
                                                                 head_cursor.position(), 1))));
    }
  }
  HX_TRY(stepped);
  if (!window && !done) {
    // Every partition ends with its end marker: bytes that run out before
    // it (zeros in place of the rest, say) are damage, never the end of the
    // slice.
    return fail(Error::corruption(fmt::format("{}: the partition at offset {} runs to offset {} without its end",
                                              reader.path(), extent->offset, extent->end)));
  }
  if (window && window->end > extent->offset + window->start) {
    // The blocks are read a piece at a time, as far as the slice goes: its
    // end is usually well before the end of its last block. A row or
    // marker that runs past the bytes read so far is stepped over again
    // once the next piece is there; only with every byte of the blocks read
    // is its failure an error.
    const std::uint64_t from = extent->offset + window->start;
    std::uint64_t read_to = from;
    size_t resume = 0;
    done = false;
    for (;;) {
      const std::uint64_t piece = std::max<std::uint64_t>(kSlicePiece, read_to - from);
      const std::uint64_t next = std::min(window->end, read_to + piece);
      HX_TRY(read_data_range(reader, read_to, next - read_to, body));
      read_to = next;
      const bool whole = read_to == window->end;
      ByteCursor in(body, reader.path(), from);
      HX_TRY(in.seek(resume));
      const Status stepped = step(in, false);
      if (stepped) {
        if (done || whole) break;
        resume = in.position();
        continue;
      }
      if (whole) return fail(stepped.error());
      resume = last_at;
    }
  }
  HX_TRY(sink.end(extent->end));
  if (slice.reverse) std::reverse(out.unfiltereds.begin(), out.unfiltereds.end());
  return true;
}

}  // namespace

Result<std::optional<Partition>> read_clustering_slice(const SSTableReader& reader,
                                                       const GenerationDecoder& decoder,
                                                       std::span<const std::uint8_t> key,
                                                       const ClusteringSlice& slice,
                                                       const PointReadOptions& options) {
  thread_local Partition work;
  HX_ASSIGN_OR_RETURN(const bool found, slice_into(reader, decoder, key, slice, options, work));
  if (!found) return std::optional<Partition>{};
  return std::optional<Partition>{take_partition(work)};
}

Result<bool> read_clustering_slice_into(const SSTableReader& reader, const GenerationDecoder& decoder,
                                        std::span<const std::uint8_t> key, const ClusteringSlice& slice,
                                        const PointReadOptions& options, Partition& out) {
  return slice_into(reader, decoder, key, slice, options, out);
}

}  // namespace hx
