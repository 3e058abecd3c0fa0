#include "sstable/partition_walk.h"

#include "sstable/legacy_partitions.h"
#include "sstable/legacy_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/crc32.h"
#include "sstable/data_range.h"

namespace hx {

namespace {

// Bytes read ahead of a partition's start before it is decoded; a longer
// partition is framed, reading on until its end, and decoded again. A walk
// starts with the least and reads ahead four times its largest partition so
// far, up to the most: a table of small partitions then decodes from a
// window that stays in cache and is never paged in anew, while one of large
// partitions frames and decodes again only the first few that outgrow it.
constexpr std::uint64_t kLeastLookahead = 64u << 10;
constexpr std::uint64_t kMostLookahead = 1u << 20;
// Piece of an uncompressed Data.db read at a time.
constexpr std::uint64_t kUncompressedPiece = 256u << 10;
// Decoded bytes kept, in read-aheads, before the buffer is compacted: each
// compaction moves the bytes read ahead to the front.
constexpr std::uint64_t kCompactAfterLookaheads = 16;

// The decompressed Data.db bytes [start, end) held in memory.
class DataWindow {
 public:
  explicit DataWindow(const SSTableReader& reader)
      : reader_(reader),
        total_(uncompressed_data_length(reader)),
        piece_(reader.compression_info() ? reader.compression_info()->chunk_length : kUncompressedPiece),
        digest_(!reader.compression_info()),
        passed_(reader, 0) {}

  std::uint64_t total() const { return total_; }
  std::uint64_t end() const { return start_ + bytes_.size(); }
  bool complete() const { return end() >= total_; }
  std::uint32_t crc() const { return crc_; }

  // Reads on, in whole pieces, until the window reaches `upto` (or the end
  // of the data). The pieces go in one read: a read sets up its chunk
  // reader once.
  Status extend_to(std::uint64_t upto) {
    upto = std::min(upto, total_);
    if (end() >= upto) return {};
    const std::uint64_t at = end();
    const std::uint64_t to = std::min(total_, (upto + piece_ - 1) / piece_ * piece_);
    const size_t old = bytes_.size();
    HX_TRY(read_data_range(reader_, at, to - at, bytes_, /*use_cache=*/false));
    if (digest_) crc_ = crc32_ieee(std::span<const std::uint8_t>(bytes_).subspan(old), crc_);
    passed_.passed(to);
    return {};
  }

  std::span<const std::uint8_t> from(std::uint64_t offset) const {
    return std::span<const std::uint8_t>(bytes_).subspan(offset - start_);
  }

  // Forgets the bytes before `offset` once `threshold` of them and more
  // than half the window piled up.
  void release_before(std::uint64_t offset, std::uint64_t threshold) {
    const std::uint64_t done = offset - start_;
    if (done < threshold || done < bytes_.size() / 2) return;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(done));
    start_ = offset;
  }

  // Starts an empty window at `offset` without reading what lies before:
  // the bytes read are then not the whole of Data.db, so no digest is kept.
  void start_at(std::uint64_t offset) {
    start_ = offset;
    bytes_.clear();
    digest_ = false;
    passed_.restart(offset);
  }

  // Skips to `offset` (beyond the window's end), reading what lies between
  // for the digest only.
  Status skip_to(std::uint64_t offset, std::uint64_t threshold) {
    if (offset <= end()) {
      release_before(offset, threshold);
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
  PassedData passed_;
};

// The start of the first partition the index knows after `offset`.
std::optional<std::uint64_t> next_known_partition(const SSTableReader& reader, std::uint64_t offset) {
  if (!reader.index()) return std::nullopt;
  std::optional<std::uint64_t> best;
  const IndexEntries& entries = reader.index()->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t at = entries.position(i) + reader.data_offset();
    if (at > offset && (!best || at < *best)) best = at;
  }
  return best;
}

// Counts what goes by on its way to the caller's sink. A partition counts
// once it ends: one begun again (or abandoned) counts only when whole.
class CountingSink final : public PartitionSink {
 public:
  explicit CountingSink(WalkSummary& summary) : summary_(summary) {}
  // The caller's sink, from the next partition on.
  void point_at(PartitionSink& inner) { inner_ = &inner; }
  Status begin(const PartitionHeader& header, std::uint64_t offset) override {
    rows_ = 0;
    cells_ = 0;
    return watch(inner_->begin(header, offset));
  }
  Status row(Row& row) override {
    ++rows_;
    cells_ += row.cells.size();
    return watch(inner_->row(row));
  }
  Status marker(RangeTombstoneMarker& marker) override { return watch(inner_->marker(marker)); }
  Status end(std::uint64_t end_offset) override {
    ++summary_.partitions;
    summary_.rows += rows_;
    summary_.cells += cells_;
    return watch(inner_->end(end_offset));
  }
  // Whether the caller's sink failed (its errors are never skipped over).
  bool inner_failed() const { return inner_failed_; }

 private:
  Status watch(Status s) {
    if (!s) inner_failed_ = true;
    return s;
  }

  bool inner_failed_ = false;
  std::uint64_t rows_ = 0;
  std::uint64_t cells_ = 0;
  PartitionSink* inner_ = nullptr;
  WalkSummary& summary_;
};

// Hands each partition whole to a function.
class GatheringSink final : public PartitionSink {
 public:
  explicit GatheringSink(const std::function<Status(Partition&)>& visit) : visit_(visit) {}
  Status begin(const PartitionHeader& header, std::uint64_t offset) override {
    partition_ = Partition{};
    partition_.key = header.key;
    partition_.deletion = header.deletion;
    partition_.offset = offset;
    return {};
  }
  Status row(Row& row) override {
    if (row.is_static) {
      partition_.static_row = std::move(row);
    } else {
      partition_.unfiltereds.emplace_back(std::move(row));
    }
    return {};
  }
  Status marker(RangeTombstoneMarker& marker) override {
    partition_.unfiltereds.emplace_back(std::move(marker));
    return {};
  }
  Status end(std::uint64_t end_offset) override {
    partition_.end_offset = end_offset;
    return visit_(partition_);
  }

 private:
  const std::function<Status(Partition&)>& visit_;
  Partition partition_;
};

class DiscardingSink final : public PartitionSink {
 public:
  Status begin(const PartitionHeader&, std::uint64_t) override { return {}; }
  Status row(Row&) override { return {}; }
  Status marker(RangeTombstoneMarker&) override { return {}; }
  Status end(std::uint64_t) override { return {}; }
};

}  // namespace

Status check_partition_count(const SSTableReader& reader, std::uint64_t partitions) {
  if (!reader.statistics() || reader.statistics()->estimated_partitions == 0) return {};
  if (partitions == reader.statistics()->estimated_partitions) return {};
  return fail(Error::corruption(fmt::format(
      "{} holds {} partitions but its Statistics.db records {}: the file was cut short or damaged", reader.path(),
      partitions, reader.statistics()->estimated_partitions)));
}

RowDecodeContext walk_context(const GenerationDecoder& decoder, const WalkOptions& options) {
  RowDecodeContext context = options.keep_raw_values ? decoder.context_keeping_raw_values() : decoder.context();
  if (!options.decode.shadow_now) context.defer_cells = options.defer_cells;
  return context;
}

struct PartitionWalker::State {
  State(const SSTableReader& reader, const GenerationDecoder& decoder, const WalkOptions& options)
      : reader(reader),
        options(options),
        context(walk_context(decoder, options)),
        counting(summary),
        window(reader) {}

  const SSTableReader& reader;
  WalkOptions options;
  RowDecodeContext context;
  WalkSummary summary;
  CountingSink counting;
  PartitionScratch scratch;
  DataWindow window;
  std::uint64_t pos = 0;
  std::uint64_t stop = 0;
  bool read_whole = true;
  bool finished = false;
  std::uint64_t lookahead = kLeastLookahead;
  // A generation in a layout behind our own header: its partitions, read
  // one at a time in token order.
  std::optional<LegacyPartitions> legacy;

  std::uint64_t compact_threshold() const { return kCompactAfterLookaheads * lookahead; }

  // Reads ahead four times the partition that just ended, when that is more.
  void saw_partition(std::uint64_t length) {
    while (lookahead < kMostLookahead && lookahead < 4 * length) lookahead *= 2;
  }

  // Decodes the partition at `pos` into the counting sink: true once it
  // ended, false when best effort stepped over it with a warning, and
  // nullopt when nothing is left to read.
  Result<std::optional<bool>> step() {
    if (pos >= stop) return std::optional<bool>();
    // Decoded in one pass over what is read so far; only a partition that
    // fails is framed, to tell one cut short by the end of those bytes
    // (decoded again once they reach its end) from a damaged one.
    HX_TRY(window.extend_to(pos + lookahead));
    const std::uint64_t decoded_upto = window.end();
    std::uint64_t end = pos;
    Status framed;
    Status decoded;
    {
      ByteCursor cursor(window.from(pos), reader.path(), pos);
      decoded = stream_partition(cursor, context, options.decode, counting, scratch);
      end = cursor.offset();
    }
    if (!decoded && !counting.inner_failed()) {
      std::uint64_t framing_ahead = std::max(lookahead, kMostLookahead);
      for (;;) {
        HX_TRY(window.extend_to(pos + framing_ahead));
        ByteCursor cursor(window.from(pos), reader.path(), pos);
        auto framing = frame_partition(cursor, context);
        end = cursor.offset();
        if (!framing) {
          framed = fail(framing.error());
          break;
        }
        if (*framing == PartitionFraming::Complete) break;
        if (window.complete()) {
          framed = fail(Error::corruption(fmt::format("{}: partition at offset {} runs past the end of the data ({})",
                                                      reader.path(), pos, window.total())));
          break;
        }
        framing_ahead = std::max(framing_ahead * 2, window.end() - pos + kMostLookahead);
      }
      if (!framed) {
        decoded = std::move(framed);
      } else if (end > decoded_upto) {
        ByteCursor cursor(window.from(pos).first(end - pos), reader.path(), pos);
        decoded = stream_partition(cursor, context, options.decode, counting, scratch);
      }
    }
    if (!decoded) {
      if (!options.best_effort || counting.inner_failed() || decoded.error().kind() != ErrorKind::Corruption) {
        return fail(decoded.error());
      }
      summary.warnings.push_back(decoded.error().to_string());
      // A partition whose framing held is skipped by it; otherwise only
      // the index knows where the next one starts.
      std::optional<std::uint64_t> next = framed ? std::optional<std::uint64_t>(end) : std::nullopt;
      if (!next) next = next_known_partition(reader, pos);
      if (!next) {
        summary.warnings.push_back(fmt::format(
            "{}: Data.db from offset {} was not read: no later partition start is known", reader.path(), pos));
        read_whole = false;
        return std::optional<bool>();
      }
      pos = *next;
      HX_TRY(window.skip_to(pos, compact_threshold()));
      return std::optional<bool>(false);
    }
    saw_partition(end - pos);
    pos = end;
    window.release_before(pos, compact_threshold());
    return std::optional<bool>(true);
  }

  // The checks of a walk that reached its end.
  Status finish() {
    summary.uncompressed_bytes = window.total() - reader.data_offset();
    if (read_whole && summary.warnings.empty()) HX_TRY(check_partition_count(reader, summary.partitions));
    if (read_whole && !reader.compression_info()) {
      HX_TRY(window.extend_to(window.total()));
      HX_TRY(verify_data_digest(reader, window.crc()));
    }
    return {};
  }
};

PartitionWalker::PartitionWalker(std::unique_ptr<State> state) : state_(std::move(state)) {}
PartitionWalker::PartitionWalker(PartitionWalker&&) noexcept = default;
PartitionWalker& PartitionWalker::operator=(PartitionWalker&&) noexcept = default;
PartitionWalker::~PartitionWalker() = default;

Result<PartitionWalker> PartitionWalker::open(const SSTableReader& reader, const GenerationDecoder& decoder,
                                              const WalkOptions& options) {
  auto state = std::make_unique<State>(reader, decoder, options);
  if (data_layout_of(reader) != DataLayout::RowWalk) {
    // No index gives Data.db positions of its partitions: a walk reads all
    // of them.
    if (options.from || options.upto) {
      return fail(Error::invalid_input(
          fmt::format("{}: a generation behind our own header is walked whole", reader.path())));
    }
    HX_ASSIGN_OR_RETURN(LegacyPartitions partitions,
                        LegacyPartitions::open(reader, decoder, LegacyReadOptions{options.decode, options.keep_raw_values}));
    state->legacy.emplace(std::move(partitions));
    return PartitionWalker(std::move(state));
  }
  state->pos = reader.data_offset();
  if (options.from && *options.from > 0) {
    state->pos = reader.data_offset() + *options.from;
    state->window.start_at(state->pos);
    state->read_whole = false;
  } else {
    HX_TRY(state->window.skip_to(state->pos, state->compact_threshold()));
  }
  state->stop = state->window.total();
  if (options.upto) {
    state->stop = std::min(state->stop, reader.data_offset() + *options.upto);
    state->read_whole = state->read_whole && state->stop == state->window.total();
  }
  return PartitionWalker(std::move(state));
}

Result<bool> PartitionWalker::next(PartitionSink& sink) {
  State& s = *state_;
  if (s.finished) return false;
  s.counting.point_at(sink);
  if (s.legacy) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, s.legacy->next());
    if (!p) {
      s.finished = true;
      return false;
    }
    HX_TRY(replay_partition(*p, s.counting));
    return true;
  }
  for (;;) {
    HX_ASSIGN_OR_RETURN(const std::optional<bool> ended, s.step());
    if (!ended) break;
    if (*ended) return true;
  }
  s.finished = true;
  HX_TRY(s.finish());
  return false;
}

const WalkSummary& PartitionWalker::summary() const { return state_->summary; }

Result<WalkSummary> walk_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const WalkOptions& options, PartitionSink& sink) {
  HX_ASSIGN_OR_RETURN(PartitionWalker walker, PartitionWalker::open(reader, decoder, options));
  for (;;) {
    HX_ASSIGN_OR_RETURN(const bool more, walker.next(sink));
    if (!more) break;
  }
  return walker.summary();
}

Result<WalkSummary> walk_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    const WalkOptions& options, const std::function<Status(Partition&)>& visit) {
  GatheringSink sink(visit);
  return walk_partitions(reader, decoder, options, sink);
}

Result<WalkSummary> decode_whole_data_file(const SSTableReader& reader, const GenerationDecoder& decoder) {
  DiscardingSink sink;
  return walk_partitions(reader, decoder, WalkOptions{}, sink);
}

}  // namespace hx
