#include "sstable/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/crc32.h"
#include "format/compression/compression_algorithm.h"
#include "runtime/runtime.h"
#include "sstable/chunk_reader.h"
#include "sstable/data_range.h"
#include "sstable/legacy_rows.h"
#include "sstable/partition_reuse.h"

namespace hx {

namespace {

// Smallest piece of an uncompressed Data.db a streamed scan reads at a time.
constexpr std::uint64_t kMinUncompressedPiece = 4u << 10;

bool less_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool KeyRange::contains(std::span<const std::uint8_t> key) const {
  if (start && less_bytes(key, *start)) return false;
  if (end && less_bytes(*end, key)) return false;
  return true;
}

Result<WalkSummary> scan_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const ScanOptions& options, const std::function<Status(Partition&)>& visit) {
  WalkOptions walk;
  walk.decode = options.decode;
  walk.keep_raw_values = options.keep_raw_values;
  return walk_partitions(reader, decoder, walk, [&](Partition& p) -> Status {
    if (!options.range.contains(p.key)) return {};
    return visit(p);
  });
}

namespace {

using BlockChannel = runtime::Channel<DataBlock>;

// Gathers the verified bytes of consecutive blocks into groups for the
// channel; false once nobody receives.
class BlockGroups {
 public:
  BlockGroups(BlockChannel& channel, std::uint64_t from, std::uint64_t group_bytes)
      : channel_(channel), group_bytes_(group_bytes) {
    group_.start = from;
  }

  bool add(std::span<const std::uint8_t> block) {
    if (group_.bytes.empty()) group_.bytes.reserve(group_bytes_ + block.size());
    group_.bytes.insert(group_.bytes.end(), block.begin(), block.end());
    return group_.bytes.size() >= group_bytes_ ? flush() : true;
  }

  // Sends what was gathered with the error that ends the reading.
  void fail_with(Error error) {
    group_.error = std::move(error);
    flush();
  }

  bool flush() {
    if (group_.bytes.empty() && !group_.error) return true;
    const std::uint64_t next = group_.start + group_.bytes.size();
    const bool sent = channel_.send(std::move(group_));
    group_ = DataBlock{};
    group_.start = next;
    return sent;
  }

 private:
  BlockChannel& channel_;
  std::uint64_t group_bytes_;
  DataBlock group_;
};

// Reads Data.db from the chunk holding `from` to its end into `blocks`, each
// block verified (and decompressed), and ends with the first error, sent
// right after the bytes of the blocks before it.
void read_blocks(const SSTableReader& reader, std::uint64_t from, std::uint64_t group_bytes, BlockChannel& blocks) {
  const std::uint64_t total = uncompressed_data_length(reader);
  if (reader.compression_info()) {
    const CompressionInfo& info = *reader.compression_info();
    const auto algorithm = compression_algorithm_from_class_name(info.algorithm);
    if (!algorithm) {
      BlockGroups(blocks, from, group_bytes).fail_with(
          Error::storage(fmt::format("{}: unknown compressor {}", reader.path(), info.algorithm)));
    } else if (info.chunk_length == 0) {
      BlockGroups(blocks, from, group_bytes).fail_with(
          Error::corruption(fmt::format("{}: CompressionInfo.db chunk length is zero", reader.path())));
    } else {
      // Past the block cache: a scan would only push the point reads' chunks out.
      const ChunkReader chunks(reader.path(), reader.read_at(), reader.compression_info(), *algorithm, reader.sstable_id());
      const std::uint64_t first = from / info.chunk_length;
      BlockGroups groups(blocks, first * info.chunk_length, group_bytes);
      PassedData passed(reader, first * info.chunk_length);
      bool open = true;
      for (std::uint64_t index = first; open && index * info.chunk_length < total; ++index) {
        passed.passed(index * info.chunk_length);
        auto block = chunks.read_chunk(index);
        if (!block) {
          groups.fail_with(block.error());
          open = false;
          break;
        }
        open = groups.add(**block);
      }
      if (open) groups.flush();
    }
  } else {
    // The digest covers the file as stored, so it is checked only when the
    // scan reads it from its first byte.
    const bool digest = from == 0;
    std::uint32_t crc = 0;
    bool complete = true;
    const std::uint64_t piece_bytes = std::max(group_bytes, kMinUncompressedPiece);
    PassedData passed(reader, from);
    for (std::uint64_t at = from; at < total;) {
      passed.passed(at);
      const std::uint64_t length = std::min(piece_bytes - at % piece_bytes, total - at);
      DataBlock piece;
      piece.start = at;
      if (auto read = read_data_range(reader, at, length, piece.bytes, /*use_cache=*/false); !read) {
        piece.bytes.clear();
        piece.error = read.error();
        blocks.send(std::move(piece));
        complete = false;
        break;
      }
      if (digest) crc = crc32_ieee(piece.bytes, crc);
      if (!blocks.send(std::move(piece))) {
        complete = false;
        break;
      }
      at += length;
    }
    if (complete && digest) {
      if (auto checked = verify_data_digest(reader, crc); !checked) {
        DataBlock last;
        last.start = total;
        last.error = checked.error();
        blocks.send(std::move(last));
      }
    }
  }
  blocks.close_senders();
}

// Bytes a partition that runs past its group is first joined with.
constexpr std::uint64_t kMinJoin = 16u << 10;

// The decompressed bytes the decoding is at. Partitions are decoded in
// place in the latest group; only one that began in an earlier group is
// copied, with as much of the latest group as its framing needs, into a
// joined buffer.
class StreamWindow {
 public:
  // The contiguous bytes from `pos` (at or after the first byte not yet
  // decoded) to the end of what can be framed now.
  std::span<const std::uint8_t> from(std::uint64_t pos) const {
    if (joined_active_) return std::span<const std::uint8_t>(joined_).subspan(pos - joined_start_);
    const std::span<const std::uint8_t> group(group_.bytes);
    return pos - group_.start >= group.size() ? std::span<const std::uint8_t>() : group.subspan(pos - group_.start);
  }

  std::uint64_t group_end() const { return group_.start + group_.bytes.size(); }

  // Takes the next group; the bytes from `pos` that the previous one still
  // holds are kept, joined with the start of the new group.
  Status push(DataBlock group, std::uint64_t pos, const std::string& path) {
    if (group.start != group_end() && !(group_.bytes.empty() && !joined_active_)) {
      return fail(Error::corruption(
          fmt::format("{}: block at offset {} does not follow offset {}", path, group.start, group_end())));
    }
    if (!joined_active_ && pos < group_end()) {
      const auto tail = std::span<const std::uint8_t>(group_.bytes).subspan(pos - group_.start);
      joined_.assign(tail.begin(), tail.end());
      joined_start_ = pos;
      joined_active_ = true;
    }
    group_ = std::move(group);
    if (joined_active_) grow();
    return {};
  }

  // Joins more of the latest group to a partition that began before it,
  // about doubling what it holds; false when the group has no more.
  bool grow() {
    if (!joined_active_) return false;
    const std::uint64_t joined_end = joined_start_ + joined_.size();
    const std::uint64_t left = group_end() - joined_end;
    if (left == 0) return false;
    const std::uint64_t take = std::min(left, std::max<std::uint64_t>(joined_.size(), kMinJoin));
    const auto head = std::span<const std::uint8_t>(group_.bytes).subspan(joined_end - group_.start, take);
    joined_.insert(joined_.end(), head.begin(), head.end());
    return true;
  }

  // Everything before `pos` is decoded: once it is within the latest group,
  // the joined copy is no longer needed.
  void consumed(std::uint64_t pos) {
    if (joined_active_ && pos >= group_.start) {
      joined_active_ = false;
      joined_.clear();
    }
  }

 private:
  DataBlock group_;
  std::vector<std::uint8_t> joined_;
  std::uint64_t joined_start_ = 0;
  bool joined_active_ = false;
};

// Partitions kept for reuse, at most.
constexpr size_t kMaxRecycled = 4;

}  // namespace

// The consumer's side of a stream: frames and decodes the partitions of the
// groups as they arrive.
class PartitionStream::Decoding {
 public:
  Decoding(std::shared_ptr<const SSTableReader> reader, std::shared_ptr<const GenerationDecoder> decoder,
           ScanOptions options)
      : reader_(std::move(reader)),
        decoder_(std::move(decoder)),
        options_(std::move(options)),
        context_(options_.keep_raw_values ? decoder_->context_keeping_raw_values() : decoder_->context()),
        pos_(reader_->data_offset()),
        total_(uncompressed_data_length(*reader_)) {}

  std::optional<ScanItem> next(BlockChannel& blocks) {
    while (!finished_) {
      const std::span<const std::uint8_t> bytes = window_.from(pos_);
      if (!bytes.empty()) {
        // Most partitions lie whole in the bytes at hand, and are decoded
        // straight away. Bytes that end before their partition does can
        // only fail to decode (the decoding needs the missing ones), so a
        // failure is framed to tell a partition that goes on past them from
        // a damaged one; until it is whole, it is only framed again.
        std::optional<std::uint64_t> end;
        std::optional<Error> failure;
        if (!framing_first_) {
          ByteCursor cursor(bytes, reader_->path(), pos_);
          Partition target = take_spare();
          ReusingSink sink(target, &decoder_->layout());
          if (auto decoded = stream_partition(cursor, context_, options_.decode, sink, scratch_); decoded) {
            ++decoded_;
            pos_ = cursor.offset();
            window_.consumed(pos_);
            if (options_.range.contains(target.key)) return ScanItem{std::move(target)};
            recycle(std::move(target));
            continue;
          } else {
            failure = decoded.error();
          }
          recycle(std::move(target));
        }
        ByteCursor framing_cursor(bytes, reader_->path(), pos_);
        auto framing = frame_partition(framing_cursor, context_);
        if (!framing) return finish(framing.error());
        if (*framing == PartitionFraming::Complete) {
          if (failure) return finish(std::move(*failure));
          end = framing_cursor.offset();
          framing_first_ = false;
          ByteCursor cursor(bytes.first(*end - pos_), reader_->path(), pos_);
          Partition target = take_spare();
          ReusingSink sink(target, &decoder_->layout());
          if (auto decoded = stream_partition(cursor, context_, options_.decode, sink, scratch_); !decoded) {
            return finish(decoded.error());
          }
          ++decoded_;
          pos_ = *end;
          window_.consumed(pos_);
          if (options_.range.contains(target.key)) return ScanItem{std::move(target)};
          recycle(std::move(target));
          continue;
        }
        framing_first_ = true;
      }
      // The partition at pos_ runs past the bytes at hand (or none are).
      if (window_.grow()) continue;
      if (pending_) return finish(std::move(*pending_));
      auto group = blocks.recv();
      if (!group) {
        if (pos_ >= window_.group_end() && pos_ >= total_) {
          if (auto counted = check_partition_count(*reader_, decoded_); !counted) return finish(counted.error());
          finished_ = true;
          break;
        }
        return finish(Error::corruption(fmt::format("{}: partition at offset {} runs past the end of the data ({})",
                                                    reader_->path(), pos_, total_)));
      }
      // The damaged block's error comes after what the blocks before it
      // hold whole; a partition running into it is lost with it.
      if (group->error) pending_ = std::move(group->error);
      if (group->bytes.empty()) continue;
      if (auto pushed = window_.push(std::move(*group), pos_, reader_->path()); !pushed) return finish(pushed.error());
    }
    return std::nullopt;
  }

  void recycle(Partition&& done) {
    if (recycled_.size() < kMaxRecycled) recycled_.push_back(std::move(done));
  }

 private:
  Partition take_spare() {
    if (recycled_.empty()) return Partition{};
    Partition p = std::move(recycled_.back());
    recycled_.pop_back();
    return p;
  }

  std::optional<ScanItem> finish(Error error) {
    finished_ = true;
    return ScanItem{std::move(error)};
  }

  std::shared_ptr<const SSTableReader> reader_;
  std::shared_ptr<const GenerationDecoder> decoder_;
  ScanOptions options_;
  RowDecodeContext context_;
  std::uint64_t pos_;
  std::uint64_t total_;
  StreamWindow window_;
  PartitionScratch scratch_;
  std::vector<Partition> recycled_;
  std::optional<Error> pending_;
  // The partition at pos_ ran past the bytes at hand: it is framed, not
  // decoded, until it is whole.
  bool framing_first_ = false;
  bool finished_ = false;
  // Partitions decoded whole, in or out of the range.
  std::uint64_t decoded_ = 0;
};

PartitionStream::PartitionStream() = default;

PartitionStream::~PartitionStream() { close(); }

std::optional<ScanItem> PartitionStream::next() {
  if (!decoding_) return std::nullopt;
  auto item = decoding_->next(*blocks_);
  // Once the last item is out, the reading has nothing left to do for it.
  if (!item || std::holds_alternative<Error>(*item)) blocks_->close_receiver();
  return item;
}

void PartitionStream::recycle(Partition&& done) {
  if (decoding_) decoding_->recycle(std::move(done));
}

void PartitionStream::close() {
  if (blocks_) blocks_->close_receiver();
  if (reading_.valid()) reading_.wait();
}

Result<std::unique_ptr<PartitionStream>> stream_partitions(std::shared_ptr<const SSTableReader> reader,
                                                           std::shared_ptr<const GenerationDecoder> decoder,
                                                           ScanOptions options, size_t capacity) {
  HX_TRY(require_row_walk(*reader));
  HX_ASSIGN_OR_RETURN(runtime::Runtime * rt, runtime::get_runtime());
  std::unique_ptr<PartitionStream> stream(new PartitionStream());
  auto blocks = runtime::make_channel<DataBlock>(std::clamp<size_t>(capacity, 1, PartitionStream::kGroupsAhead));
  stream->blocks_ = blocks;
  const std::uint64_t from = reader->data_offset();
  const std::uint64_t group_bytes = options.stream_group_bytes;
  stream->decoding_ = std::make_unique<PartitionStream::Decoding>(reader, std::move(decoder), std::move(options));
  stream->reading_ = rt->spawn_blocking([reader = std::move(reader), blocks, from, group_bytes] {
    read_blocks(*reader, from, group_bytes, *blocks);
  });
  return stream;
}

Result<WalkSummary> iterate_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                       const std::function<Status(Partition&)>& visit) {
  const IndexEntries* entries = reader.index() ? &reader.index()->entries() : nullptr;
  size_t next = 0;
  WalkOptions walk;
  walk.keep_raw_values = true;
  auto walked = walk_partitions(reader, decoder, walk, [&](Partition& p) -> Status {
    if (entries != nullptr) {
      if (next >= entries->size()) {
        return fail(Error::corruption(fmt::format("{}: partition at offset {} is not in Index.db ({} entries)",
                                                  reader.path(), p.offset, entries->size())));
      }
      const IndexEntry e = (*entries)[next];
      const std::span<const std::uint8_t> indexed_key = e.key;
      if (e.position + reader.data_offset() != p.offset ||
          !std::equal(indexed_key.begin(), indexed_key.end(), p.key.begin(), p.key.end())) {
        return fail(Error::corruption(
            fmt::format("{}: Index.db entry {} says a partition starts at offset {}, Data.db has one at offset {}",
                        reader.path(), next, e.position + reader.data_offset(), p.offset)));
      }
      ++next;
    }
    return visit(p);
  });
  if (!walked) return walked;
  if (entries != nullptr && next != entries->size()) {
    return fail(Error::corruption(fmt::format("{}: Index.db lists {} partitions, Data.db holds {}", reader.path(),
                                              entries->size(), next)));
  }
  return walked;
}

}  // namespace hx
