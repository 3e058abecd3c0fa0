#include "sstable/partition_walk.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/crc32.h"
#include "sstable/data_range.h"

namespace hx {

namespace {

// Bytes read ahead of a partition's start before it is decoded; a partition
// that needs more is decoded again with twice as many.
constexpr std::uint64_t kInitialLookahead = 1u << 20;
// Piece of an uncompressed Data.db read at a time.
constexpr std::uint64_t kUncompressedPiece = 256u << 10;
// Decoded bytes kept before the buffer is compacted.
constexpr std::uint64_t kCompactThreshold = 4u << 20;

// The decompressed Data.db bytes [start, end) held in memory.
class DataWindow {
 public:
  explicit DataWindow(const SSTableReader& reader)
      : reader_(reader),
        total_(uncompressed_data_length(reader)),
        piece_(reader.compression_info ? reader.compression_info->chunk_length : kUncompressedPiece),
        digest_(!reader.compression_info) {}

  std::uint64_t total() const { return total_; }
  std::uint64_t end() const { return start_ + bytes_.size(); }
  bool complete() const { return end() >= total_; }
  std::uint32_t crc() const { return crc_; }

  // Reads on until the window reaches `upto` (or the end of the data).
  Status extend_to(std::uint64_t upto) {
    upto = std::min(upto, total_);
    while (end() < upto) {
      const std::uint64_t at = end();
      const std::uint64_t length = std::min(piece_ - at % piece_, total_ - at);
      const size_t old = bytes_.size();
      HX_TRY(read_data_range(reader_, at, length, bytes_, /*use_cache=*/false));
      if (digest_) crc_ = crc32_ieee(std::span<const std::uint8_t>(bytes_).subspan(old), crc_);
    }
    return {};
  }

  std::span<const std::uint8_t> from(std::uint64_t offset) const {
    return std::span<const std::uint8_t>(bytes_).subspan(offset - start_);
  }

  // Forgets the bytes before `offset` once enough of them piled up.
  void release_before(std::uint64_t offset) {
    const std::uint64_t done = offset - start_;
    if (done < kCompactThreshold || done < bytes_.size() / 2) return;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(done));
    start_ = offset;
  }

  // Skips to `offset` (beyond the window's end), reading what lies between
  // for the digest only.
  Status skip_to(std::uint64_t offset) {
    if (offset <= end()) {
      release_before(offset);
      return {};
    }
    HX_TRY(extend_to(offset));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset - start_));
    start_ = offset;
    return {};
  }

 private:
  const SSTableReader& reader_;
  std::uint64_t total_;
  std::uint64_t piece_;
  bool digest_;
  std::uint32_t crc_ = 0;
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// The start of the first partition the index knows after `offset`.
std::optional<std::uint64_t> next_known_partition(const SSTableReader& reader, std::uint64_t offset) {
  if (!reader.index) return std::nullopt;
  std::optional<std::uint64_t> best;
  for (const IndexEntry& e : reader.index->entries()) {
    const std::uint64_t at = e.position + reader.data_offset;
    if (at > offset && (!best || at < *best)) best = at;
  }
  return best;
}

}  // namespace

Result<WalkSummary> walk_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const WalkOptions& options, const std::function<Status(Partition&)>& visit) {
  const RowDecodeContext context = options.keep_raw_values ? decoder.context_keeping_raw_values() : decoder.context();
  WalkSummary summary;
  DataWindow window(reader);
  std::uint64_t pos = reader.data_offset;
  HX_TRY(window.skip_to(pos));
  bool read_whole = true;
  while (pos < window.total()) {
    std::uint64_t lookahead = kInitialLookahead;
    Result<Partition> decoded = fail(Error::internal("not decoded"));
    for (;;) {
      HX_TRY(window.extend_to(pos + lookahead));
      ByteCursor cursor(window.from(pos), reader.path, pos);
      decoded = decode_partition(cursor, context, options.decode);
      // A failure with the data not all read may only mean the partition
      // goes on beyond the window.
      if (decoded || window.complete()) break;
      lookahead = std::max(lookahead * 2, window.end() - pos + kInitialLookahead);
    }
    if (!decoded) {
      if (!options.best_effort) return fail(decoded.error());
      summary.warnings.push_back(decoded.error().to_string());
      const auto next = next_known_partition(reader, pos);
      if (!next) {
        summary.warnings.push_back(fmt::format(
            "{}: Data.db from offset {} was not read: no later partition start is known", reader.path, pos));
        read_whole = false;
        break;
      }
      pos = *next;
      HX_TRY(window.skip_to(pos));
      continue;
    }
    Partition& p = *decoded;
    ++summary.partitions;
    if (p.static_row) {
      ++summary.rows;
      summary.cells += p.static_row->cells.size();
    }
    for (const Unfiltered& u : p.unfiltereds) {
      if (const Row* row = std::get_if<Row>(&u)) {
        ++summary.rows;
        summary.cells += row->cells.size();
      }
    }
    pos = p.end_offset;
    HX_TRY(visit(p));
    window.release_before(pos);
  }
  summary.uncompressed_bytes = window.total() - reader.data_offset;
  if (read_whole && !reader.compression_info) {
    HX_TRY(window.extend_to(window.total()));
    HX_TRY(verify_data_digest(reader, window.crc()));
  }
  return summary;
}

Result<WalkSummary> decode_whole_data_file(const SSTableReader& reader, const GenerationDecoder& decoder) {
  return walk_partitions(reader, decoder, WalkOptions{}, [](Partition&) -> Status { return {}; });
}

}  // namespace hx
