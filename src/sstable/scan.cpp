#include "sstable/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/crc32.h"
#include "format/compression/compression_algorithm.h"
#include "runtime/runtime.h"
#include "sstable/chunk_reader.h"
#include "sstable/data_range.h"

namespace hx {

namespace {

// Piece of an uncompressed Data.db read at a time.
constexpr std::uint64_t kUncompressedPiece = 256u << 10;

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

using BlockChannel = runtime::Channel<std::vector<Result<DataBlock>>>;
using OutputChannel = runtime::Channel<std::vector<ScanItem>>;

// Gathers blocks into groups for the channel; false once nobody receives.
class BlockGroups {
 public:
  explicit BlockGroups(BlockChannel& channel) : channel_(channel) {}

  bool add(Result<DataBlock> block) {
    const bool failed = !block;
    bytes_ += failed ? 0 : block->bytes->size();
    group_.push_back(std::move(block));
    return (failed || bytes_ >= PartitionStream::kGroupBytes) ? flush() : true;
  }

  bool flush() {
    if (group_.empty()) return true;
    const bool sent = channel_.send(std::move(group_));
    group_.clear();
    bytes_ = 0;
    return sent;
  }

 private:
  BlockChannel& channel_;
  std::vector<Result<DataBlock>> group_;
  std::uint64_t bytes_ = 0;
};

// Reads Data.db from the chunk holding `from` to its end into `blocks`, each
// block verified (and decompressed), and ends with the first error, sent in
// place of the block it could not read.
void read_blocks(const SSTableReader& reader, std::uint64_t from, BlockChannel& blocks) {
  const std::uint64_t total = uncompressed_data_length(reader);
  BlockGroups groups(blocks);
  auto deliver = [&](Result<DataBlock> item) { return groups.add(std::move(item)); };
  if (reader.compression_info) {
    const CompressionInfo& info = *reader.compression_info;
    const auto algorithm = compression_algorithm_from_class_name(info.algorithm);
    if (!algorithm) {
      deliver(fail(Error::storage(fmt::format("{}: unknown compressor {}", reader.path, info.algorithm))));
    } else if (info.chunk_length == 0) {
      deliver(fail(Error::corruption(fmt::format("{}: CompressionInfo.db chunk length is zero", reader.path))));
    } else {
      // Past the block cache: a scan would only push the point reads' chunks out.
      const ChunkReader chunks(reader.path, reader.read_at, reader.compression_info, *algorithm, reader.sstable_id);
      for (std::uint64_t index = from / info.chunk_length; index * info.chunk_length < total; ++index) {
        auto block = chunks.read_chunk(index);
        if (!block) {
          deliver(fail(block.error()));
          break;
        }
        if (!deliver(DataBlock{index * info.chunk_length, std::move(*block)})) break;
      }
    }
  } else {
    // The digest covers the file as stored, so it is checked only when the
    // scan reads it from its first byte.
    const bool digest = from == 0;
    std::uint32_t crc = 0;
    bool complete = true;
    for (std::uint64_t at = from; at < total;) {
      const std::uint64_t length = std::min(kUncompressedPiece - at % kUncompressedPiece, total - at);
      std::vector<std::uint8_t> piece;
      if (auto read = read_data_range(reader, at, length, piece, /*use_cache=*/false); !read) {
        deliver(fail(read.error()));
        complete = false;
        break;
      }
      if (digest) crc = crc32_ieee(piece, crc);
      if (!deliver(DataBlock{at, std::make_shared<const std::vector<std::uint8_t>>(std::move(piece))})) {
        complete = false;
        break;
      }
      at += length;
    }
    if (complete && digest) {
      if (auto checked = verify_data_digest(reader, crc); !checked) deliver(fail(checked.error()));
    }
  }
  groups.flush();
  blocks.close_senders();
}

// The decompressed bytes received so far that the decoding still needs.
class Window {
 public:
  std::uint64_t end() const { return start_ + bytes_.size(); }

  // Appends a block; blocks arrive in order and without gaps. The bytes
  // before `keep_from` (the next partition's start) may be dropped first.
  Status append(std::uint64_t start, const std::vector<std::uint8_t>& block, std::uint64_t keep_from,
                const std::string& path) {
    if (bytes_.empty()) {
      start_ = start;
    } else if (start != end()) {
      return fail(Error::corruption(fmt::format("{}: block at offset {} does not follow offset {}", path, start, end())));
    }
    const std::uint64_t done = keep_from - start_;
    // Once most of the window is decoded, moving the rest to its front costs
    // less than the bytes it frees.
    if (done > 0 && done >= bytes_.size() / 2) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(done));
      start_ = keep_from;
    }
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    return {};
  }

  std::span<const std::uint8_t> range(std::uint64_t from, std::uint64_t to) const {
    return std::span<const std::uint8_t>(bytes_).subspan(from - start_, to - from);
  }

 private:
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// Frames and decodes the partitions of the blocks as they arrive and sends
// those in range to `output`. Ends with the first error, after every
// partition that lies wholly before it; a closed output ends it quietly.
void decode_blocks(const SSTableReader& reader, const GenerationDecoder& decoder, const ScanOptions& options,
                   BlockChannel& blocks, OutputChannel& output) {
  const RowDecodeContext context = options.keep_raw_values ? decoder.context_keeping_raw_values() : decoder.context();
  const std::uint64_t total = uncompressed_data_length(reader);
  Window window;
  std::uint64_t pos = reader.data_offset;
  // A partition that ran past the window is framed again only once the
  // window has doubled beyond it, so a partition of many blocks costs a few
  // framings, not one per block.
  std::uint64_t retry_at = 0;
  std::optional<Error> failure;
  bool cancelled = false;
  bool blocks_done = false;
  std::vector<ScanItem> batch;
  auto send_batch = [&] {
    if (batch.empty()) return true;
    const bool sent = output.send(std::move(batch));
    batch.clear();
    batch.reserve(PartitionStream::kBatch);
    return sent;
  };

  // Decodes every complete partition from `pos`; false to stop.
  auto drain = [&]() -> bool {
    while (pos < window.end()) {
      if (window.end() < retry_at && !blocks_done) return true;
      ByteCursor framing_cursor(window.range(pos, window.end()), reader.path, pos);
      auto framing = frame_partition(framing_cursor, context);
      if (!framing) {
        failure = framing.error();
        return false;
      }
      if (*framing == PartitionFraming::Truncated) {
        if (blocks_done) {
          failure = Error::corruption(
              fmt::format("{}: partition at offset {} runs past the end of the data ({})", reader.path, pos, total));
          return false;
        }
        retry_at = pos + 2 * (window.end() - pos);
        return true;
      }
      const std::uint64_t end = framing_cursor.offset();
      ByteCursor cursor(window.range(pos, end), reader.path, pos);
      auto partition = decode_partition(cursor, context, options.decode);
      if (!partition) {
        failure = partition.error();
        return false;
      }
      pos = end;
      retry_at = 0;
      if (!options.range.contains(partition->key)) continue;
      batch.emplace_back(std::move(*partition));
      if (batch.size() >= PartitionStream::kBatch && !send_batch()) {
        cancelled = true;
        return false;
      }
    }
    return true;
  };

  bool stop = false;
  while (!stop) {
    auto group = blocks.recv();
    if (!group) {
      blocks_done = true;
      drain();
      break;
    }
    for (Result<DataBlock>& item : *group) {
      if (!item) {
        // The damaged block's error comes after what the blocks before it
        // hold whole; a partition running into it is lost with it.
        failure = item.error();
        stop = true;
        break;
      }
      if (auto appended = window.append(item->start, *item->bytes, pos, reader.path); !appended) {
        failure = appended.error();
        stop = true;
        break;
      }
      if (!drain()) {
        stop = true;
        break;
      }
    }
    // Partitions wait for a fuller batch only while the next group is read.
    if (!stop && !send_batch()) {
      cancelled = true;
      break;
    }
  }
  // Whatever stopped the decoding, the reader has nobody to read for.
  blocks.close_receiver();
  if (!cancelled) {
    if (failure) batch.emplace_back(std::move(*failure));
    send_batch();
  }
  output.close_senders();
}

}  // namespace

PartitionStream::~PartitionStream() { close(); }

std::optional<ScanItem> PartitionStream::next() {
  if (taken_ == batch_.size()) {
    auto batch = output_->recv();
    if (!batch) return std::nullopt;
    batch_ = std::move(*batch);
    taken_ = 0;
  }
  return std::move(batch_[taken_++]);
}

void PartitionStream::close() {
  output_->close_receiver();
  blocks_->close_receiver();
  if (reading_.valid()) reading_.wait();
  if (decoding_.valid()) decoding_.wait();
}

Result<std::unique_ptr<PartitionStream>> stream_partitions(std::shared_ptr<const SSTableReader> reader,
                                                           std::shared_ptr<const GenerationDecoder> decoder,
                                                           ScanOptions options, size_t capacity) {
  HX_ASSIGN_OR_RETURN(runtime::Runtime * rt, runtime::get_runtime());
  std::unique_ptr<PartitionStream> stream(new PartitionStream());
  auto output = runtime::make_channel<std::vector<ScanItem>>(std::max<size_t>(1, capacity / PartitionStream::kBatch));
  auto blocks = runtime::make_channel<std::vector<Result<DataBlock>>>(PartitionStream::kGroupsAhead);
  stream->output_ = output;
  stream->blocks_ = blocks;
  const std::uint64_t from = reader->data_offset;
  stream->reading_ = rt->spawn_blocking([reader, blocks, from] { read_blocks(*reader, from, *blocks); });
  stream->decoding_ = rt->spawn_blocking(
      [reader, decoder, blocks, output, options = std::move(options)] {
        decode_blocks(*reader, *decoder, options, *blocks, *output);
      });
  return stream;
}

Result<WalkSummary> iterate_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                       const std::function<Status(Partition&)>& visit) {
  const std::vector<IndexEntry>* entries = reader.index ? &reader.index->entries() : nullptr;
  size_t next = 0;
  WalkOptions walk;
  walk.keep_raw_values = true;
  auto walked = walk_partitions(reader, decoder, walk, [&](Partition& p) -> Status {
    if (entries != nullptr) {
      if (next >= entries->size()) {
        return fail(Error::corruption(fmt::format("{}: partition at offset {} is not in Index.db ({} entries)",
                                                  reader.path, p.offset, entries->size())));
      }
      const IndexEntry& e = (*entries)[next];
      const std::span<const std::uint8_t> indexed_key = *e.key;
      if (e.position + reader.data_offset != p.offset ||
          !std::equal(indexed_key.begin(), indexed_key.end(), p.key.begin(), p.key.end())) {
        return fail(Error::corruption(
            fmt::format("{}: Index.db entry {} says a partition starts at offset {}, Data.db has one at offset {}",
                        reader.path, next, e.position + reader.data_offset, p.offset)));
      }
      ++next;
    }
    return visit(p);
  });
  if (!walked) return walked;
  if (entries != nullptr && next != entries->size()) {
    return fail(Error::corruption(fmt::format("{}: Index.db lists {} partitions, Data.db holds {}", reader.path,
                                              entries->size(), next)));
  }
  return walked;
}

}  // namespace hx
