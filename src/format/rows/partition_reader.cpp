/*
 * Walks partitions in two ways: decoding them into a sink, or stepping over them by their sizes
 * alone. Decoding runs header, sink begin, then a loop over rows and markers until the end byte,
 * then sink end; collecting a whole partition is the same walk with a sink that moves each piece
 * out. With a shadow time set, deletions are applied on the way, so the sink sees only what
 * survives. Decoding errors gain the partition's offset and key, while errors from the sink stay
 * as they are.
 */
#include "format/rows/partition_reader.h"

#include <fmt/format.h>

#include "base/hex_text.h"
#include "format/rows/clustering_prefix.h"
#include "format/rows/read_shadow.h"

namespace hx {

namespace {

// Longest key shown in full in a message.
constexpr size_t kMaxKeyBytesShown = 64;

std::string key_text(std::span<const std::uint8_t> key) {
  std::string out = "0x";
  append_hex_lower(out, key.first(std::min(key.size(), kMaxKeyBytesShown)));
  if (key.size() > kMaxKeyBytesShown) out += "...";
  return out;
}

// The cause's kind is kept, so a caller that tells errors apart by kind still can after the
// wrapping.
Error in_partition(const Error& cause, std::uint64_t offset, std::span<const std::uint8_t> key) {
  return Error::make(cause.kind(), fmt::format("partition at offset {} (key {}): {}", offset, key_text(key),
                                               cause.message()));
}

// Both low bits are tested: 0x02 is a marker, but 0x03, which also carries the end-of-partition
// bit, is not.
bool is_marker(std::uint8_t flags) { return (flags & 0x03) == unfiltered_flags::kIsMarker; }

// A sink's error, kept apart from decoding errors so that it is not
// wrapped as one.
struct SinkFailure {
  std::optional<Error> error;
  // Records the error and returns the status unchanged, so HX_TRY still leaves the loop while the
  // caller can see that the sink was the source.
  Status pass(Status s) {
    if (!s) error = s.error();
    return s;
  }
};

Status stream_body(ByteCursor& in, const RowDecodeContext& context, const PartitionDecodeOptions& options,
                   PartitionSink& sink, PartitionScratch& scratch, const std::optional<DeletionTime>& deletion,
                   SinkFailure& sink_failure) {
  std::optional<ReadShadow> shadow;
  if (options.shadow_now) shadow.emplace(deletion, *options.shadow_now, options.row_liveness);
  bool seen = false;
  // Whether a range deletion is open: it could shadow a row's liveness.
  bool range_open = false;
  for (;;) {
    HX_TRY(in.require(1, "unfiltered flags"));
    // Only a peek: the byte stays unread because read_marker and read_row start from the flags
    // themselves.
    const std::uint8_t flags = in.rest()[0];
    // The end byte must be exactly 0x01. The same bit with others beside it, such as 0x21, is
    // refused further down.
    if (flags == unfiltered_flags::kEndOfPartition) {
      HX_TRY(in.skip(1));
      return {};
    }
    if (is_marker(flags)) {
      HX_ASSIGN_OR_RETURN(RangeTombstoneMarker marker, read_marker(in, context));
      seen = true;
      // A boundary closes one range and opens the next, so the flag stays true across it; a plain
      // end bound clears it.
      range_open = marker.opens();
      if (shadow) {
        // With a shadow, markers are used up here to hide later rows and never reach the sink.
        // They must be applied in file order, before the rows they cover.
        shadow->apply_marker(marker);
      } else {
        HX_TRY(sink_failure.pass(sink.marker(marker)));
      }
      continue;
    }
    if (flags & unfiltered_flags::kEndOfPartition) {
      return fail(in.corruption(fmt::format("invalid unfiltered flags 0x{:02x}", flags)));
    }
    Row& row = scratch.row;
    // Cells may be skipped only when neither the partition nor an open range could delete the row,
    // since its own liveness then settles that it is live.
    HX_TRY(read_row(in, context, scratch.row_scratch, row,
                    options.skip_cells_of_live_rows && !deletion && !range_open));
    if (row.is_static) {
      // A static row counts as seen as well, so a second one is refused just like one that follows
      // a row or marker.
      if (seen) {
        return fail(Error::corruption(fmt::format("{}: static row at offset {} after other rows", in.what(),
                                                  row.offset)));
      }
      seen = true;
      // A table with static columns may write an empty static row (no
      // liveness, deletion or cell): it stands for no static row at all.
      if (row.liveness.empty() && !row.deletion && row.columns.empty()) continue;
    }
    seen = true;
    // A row the shadow leaves nothing of is dropped without a call to the sink.
    if (shadow && !shadow->apply_to_row(row)) continue;
    HX_TRY(sink_failure.pass(sink.row(row)));
  }
}

// Gathers a streamed partition into a Partition.
class CollectingSink final : public PartitionSink {
 public:
  Partition partition;

  Status begin(const PartitionHeader& header, std::uint64_t offset) override {
    partition.key = header.key;
    partition.deletion = header.deletion;
    partition.offset = offset;
    return {};
  }
  // Moving out is allowed because the walk reuses this row only as a buffer for the next read. The
  // static row gets its own slot, so `unfiltereds` holds clustered entries alone.
  Status row(Row& row) override {
    if (row.is_static) {
      partition.static_row = std::move(row);
    } else {
      partition.unfiltereds.emplace_back(std::move(row));
    }
    return {};
  }
  Status marker(RangeTombstoneMarker& marker) override {
    partition.unfiltereds.emplace_back(std::move(marker));
    return {};
  }
  Status end(std::uint64_t end_offset) override {
    partition.end_offset = end_offset;
    return {};
  }
};

// Steps over `count` clustering values (count <= the clustering columns).
Status skip_clustering(ByteCursor& in, const ColumnLayout& layout, size_t count) {
  size_t i = 0;
  while (i < count) {
    const size_t limit = std::min(count, i + kClusteringBlockSize);
    HX_ASSIGN_OR_RETURN(const std::uint64_t header, in.unsigned_vint());
    for (; i < limit; ++i) {
      const unsigned shift = static_cast<unsigned>((i % kClusteringBlockSize) * 2);
      if (header & (std::uint64_t{3} << shift)) continue;  // null or empty: no bytes
      HX_TRY(read_value_bytes(in, layout.clustering[i].fixed_length));
    }
  }
  return {};
}

}  // namespace

Status stream_partition(ByteCursor& in, const RowDecodeContext& context, const PartitionDecodeOptions& options,
                        PartitionSink& sink, PartitionScratch& scratch) {
  const std::uint64_t offset = in.offset();
  PartitionHeader& header = scratch.header;
  // The key may not have been read when this fails, so the message gives the offset alone.
  if (auto read = read_partition_header(in, context, header); !read) {
    return fail(Error::make(read.error().kind(),
                            fmt::format("partition header at offset {}: {}", offset, read.error().message())));
  }
  HX_TRY(sink.begin(header, offset));
  SinkFailure sink_failure;
  auto body = stream_body(in, context, options, sink, scratch, header.deletion, sink_failure);
  if (!body) {
    // Wrapping a sink's error would report it as a fault in the partition's bytes. Either way
    // `end` is not called, so a sink must not take what it got as complete.
    if (sink_failure.error) return body;
    return fail(in_partition(body.error(), offset, header.key));
  }
  return sink.end(in.offset());
}

Result<Partition> decode_partition(ByteCursor& in, const RowDecodeContext& context,
                                   const PartitionDecodeOptions& options) {
  CollectingSink sink;
  PartitionScratch scratch;
  HX_TRY(stream_partition(in, context, options, sink, scratch));
  // The partition is a member of the sink, so without the explicit move it would be copied.
  return std::move(sink.partition);
}

// A lambda does the walk so that each early return reaches one place, where `malformed` decides
// between Truncated and an error. The cursor is not rewound on Truncated, so a caller that retries
// with more bytes must start again at the partition's first byte.
Result<PartitionFraming> frame_partition(ByteCursor& in, const RowDecodeContext& context) {
  const ColumnLayout& layout = *context.layout;
  const std::uint64_t offset = in.offset();
  // Every failing read below means the bytes end too early; the checks
  // that mean the bytes are no partition set this first.
  bool malformed = false;
  std::span<const std::uint8_t> key;
  auto body = [&]() -> Status {
    HX_ASSIGN_OR_RETURN(const std::uint16_t key_length, in.u16_be());
    HX_ASSIGN_OR_RETURN(key, in.bytes(key_length));
    if (key_length == 0) {
      malformed = true;
      return fail(Error::corruption(fmt::format("{}: partition at offset {} has an empty key", in.what(), offset)));
    }
    const size_t before = in.remaining();
    if (auto deletion = read_partition_deletion(in, context.v5_partition_deletion); !deletion) {
      // With 12 bytes at hand only a bad flags byte fails.
      malformed = before >= 12;
      return fail(deletion.error());
    }
    for (;;) {
      HX_ASSIGN_OR_RETURN(const std::uint8_t flags, in.u8());
      if (flags == unfiltered_flags::kEndOfPartition) return {};
      std::uint8_t extended = 0;
      if (flags & unfiltered_flags::kExtensionFlag) {
        HX_ASSIGN_OR_RETURN(extended, in.u8());
      }
      // Stays 0 for a static row, which stores no clustering. A marker states its own count, as
      // its prefix may be shorter, and other rows have one value per clustering column.
      size_t values = 0;
      if (is_marker(flags)) {
        HX_TRY(in.skip(1));  // bound kind
        HX_ASSIGN_OR_RETURN(values, in.u16_be());
      } else if (!(extended & unfiltered_flags::kIsStatic)) {
        values = layout.clustering.size();
      }
      // Also guards skip_clustering, which indexes the layout's clustering columns by value number
      // without a check of its own.
      if (values > layout.clustering.size()) {
        malformed = true;
        return fail(in.corruption(fmt::format("clustering prefix of {} values for a table of {} clustering columns",
                                              values, layout.clustering.size())));
      }
      HX_TRY(skip_clustering(in, layout, values));
      // The size counts the bytes that follow it, so skipping them lands on the next flags byte.
      HX_ASSIGN_OR_RETURN(const std::uint64_t size, in.unsigned_vint());
      HX_TRY(in.skip(size));
    }
  };
  auto framed = body();
  if (framed) return PartitionFraming::Complete;
  if (!malformed) return PartitionFraming::Truncated;
  return fail(in_partition(framed.error(), offset, key));
}

Status for_each_partition(ByteCursor& in, const RowDecodeContext& context, const PartitionDecodeOptions& options,
                          const std::function<Status(Partition&)>& visit) {
  // The end is tested only between partitions, so bytes that stop inside one give an error, not a
  // quiet finish. Each partition dies after its visit, so `visit` must move out what it keeps.
  while (!in.at_end()) {
    HX_ASSIGN_OR_RETURN(Partition p, decode_partition(in, context, options));
    HX_TRY(visit(p));
  }
  return {};
}

}  // namespace hx
