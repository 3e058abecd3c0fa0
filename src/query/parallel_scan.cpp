#include "query/parallel_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <variant>

#include "merge/generation_producer.h"
#include "runtime/channel.h"

namespace hx::query {

namespace {

// Rows a worker hands over at once: one hand-off per row would cost more
// than building the row.
constexpr std::size_t kRangeBatchRows = 64;
// Each range is read as slices of about this many rows, taken by the
// workers in token order. The consumer drains one slice at a time, so a
// worker ahead of it can only keep on working if it can finish its slice
// and take the next: slices small enough to be held whole let every worker
// read on while the consumer is still behind them. Each slice starts a
// scan of its own, so a small table is not cut finer than this.
constexpr std::uint64_t kSliceRows = 2048;
// The most slices of one range, for a table of any size.
constexpr std::size_t kMaxSlicesPerRange = 64;
// Slices that may be taken beyond the one the consumer drains, per worker:
// what bounds the rows read ahead of the consumer.
constexpr std::size_t kSlicesAheadPerWorker = 1;
// Batches each slice may queue ahead of the consumer: a slice far larger
// than the others (a skewed table) still holds no more than this.
constexpr std::size_t kSliceBatchesAhead = 256;
// Partitions each slice's merge may read ahead of the row building.
constexpr std::size_t kRangePartitionsAhead = 16;

using RangeBatch = std::vector<ResultRow>;
using RangeItem = std::variant<RangeBatch, Error>;

// `bounds` cut into `ways` ranges of about equal width, in token order.
std::vector<TokenBounds> split_range(TokenBounds bounds, std::size_t ways) {
  std::vector<TokenBounds> out;
  const __int128 low = bounds.low;
  const __int128 width = static_cast<__int128>(bounds.high) - low + 1;
  if (ways < 2 || width < static_cast<__int128>(ways)) return {bounds};
  for (std::size_t i = 0; i < ways; ++i) {
    const __int128 from = low + width * static_cast<__int128>(i) / static_cast<__int128>(ways);
    const __int128 to = low + width * static_cast<__int128>(i + 1) / static_cast<__int128>(ways) - 1;
    out.push_back(TokenBounds{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)});
  }
  return out;
}

// The workers still running, waited for by the scan's end.
struct WorkerCount {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;

  void started() {
    std::lock_guard lock(mutex);
    ++running;
  }
  void ended_one() {
    std::lock_guard lock(mutex);
    if (--running == 0) ended.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return running == 0; });
  }
};

// Counts a worker out however its job goes: run to the end, or dropped by
// the pool unrun (the scan's end would otherwise wait for it forever).
struct WorkerEnd {
  explicit WorkerEnd(std::shared_ptr<WorkerCount> c) : count(std::move(c)) { count->started(); }
  WorkerEnd(const WorkerEnd&) = delete;
  WorkerEnd& operator=(const WorkerEnd&) = delete;
  ~WorkerEnd() { count->ended_one(); }
  std::shared_ptr<WorkerCount> count;
};

// Slices of each of `ranges` ranges of `set`: about kSliceRows rows each
// by the generations' row counts, the most when a count is unknown.
std::size_t slices_per_range(const TableReadSet& set, std::size_t ranges) {
  std::uint64_t rows = 0;
  for (const GenerationInput& g : set.generations) {
    if (g.reader == nullptr || !g.reader->statistics()) return kMaxSlicesPerRange;
    rows += g.reader->statistics()->total_rows;
  }
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(rows / std::max<std::size_t>(ranges, 1) / kSliceRows, 1, kMaxSlicesPerRange));
}

}  // namespace

std::vector<std::optional<TokenBounds>> scan_ranges(const TableReadSet& set, const std::optional<TokenBounds>& bounds,
                                                    std::size_t ways) {
  const bool chunks_checked = std::all_of(set.generations.begin(), set.generations.end(), [](const auto& g) {
    return g.reader != nullptr && g.reader->compression_info() != nullptr;
  });
  if (ways < 2 || merge_token(set) != nullptr || !chunks_checked || set.generations.empty()) return {bounds};
  const TokenBounds whole = bounds.value_or(
      TokenBounds{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()});
  std::vector<std::optional<TokenBounds>> out;
  for (const TokenBounds& range : split_range(whole, ways)) out.emplace_back(range);
  // The whole ring as one range stays unbounded: no different from no bounds,
  // and a scan without bounds skips the index's search for its start.
  if (out.size() == 1) return {bounds};
  return out;
}

struct RowScan::Shared {
  TableReadSet set;
  std::shared_ptr<const ColumnLayout> layout;
  std::shared_ptr<const RowAssembler> assembler;
  std::vector<PushedRestriction> restrictions;
  // What the token() comparisons among them select, worked out once.
  std::optional<TokenSelection> tokens;
  // The slices of the ranges, in token order: one channel each.
  std::vector<std::optional<TokenBounds>> slices;
  std::vector<std::shared_ptr<runtime::Channel<RangeItem>>> channels;
  ReadOptions options;
  std::size_t workers = 1;

  // The next slice to take, the one the consumer drains, and how far
  // beyond it slices may be taken.
  std::mutex claim_mutex;
  std::condition_variable claimable;
  std::size_t next_slice = 0;
  std::size_t draining = 0;
  std::size_t ahead = 1;

  std::atomic<bool> stopped{false};
  // Held by the workers apart from the rest: a worker is counted out only
  // once it holds nothing of the table.
  std::shared_ptr<WorkerCount> running = std::make_shared<WorkerCount>();

  // The rows of one partition that satisfy the restrictions, appended to `out`.
  void build(Partition& partition, std::vector<ResultRow>& out) const {
    const std::size_t first = out.size();
    assembler->append(partition, out);
    if (restrictions.empty()) return;
    auto kept = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                               [&](const ResultRow& r) { return !restrictions_match(r, restrictions, *tokens); });
    out.erase(kept, out.end());
  }

  // A worker's whole read of slice `i`.
  Status read_slice(std::size_t i) {
    runtime::Channel<RangeItem>& channel = *channels[i];
    ScanRequest request;
    request.tokens = slices[i];
    HX_ASSIGN_OR_RETURN(std::unique_ptr<TableStream> stream,
                        streamed_scan(set, layout, request, options, kRangePartitionsAhead));
    RangeBatch batch;
    while (!stopped.load(std::memory_order_relaxed)) {
      Result<std::optional<Partition>> partition = stream->next();
      if (!partition) {
        // The rows read before the failure go first, as one scan gives them.
        if (!batch.empty()) (void)channel.send(RangeItem(std::move(batch)));
        return fail(std::move(partition.error()));
      }
      if (!*partition) break;
      build(**partition, batch);
      stream->recycle(std::move(**partition));
      if (batch.size() >= kRangeBatchRows) {
        if (!channel.send(RangeItem(std::move(batch)))) return {};
        batch = RangeBatch();
        batch.reserve(kRangeBatchRows);
      }
    }
    if (!batch.empty()) (void)channel.send(RangeItem(std::move(batch)));
    return {};
  }

  // The next slice in token order once it is near enough the consumer;
  // nothing once every slice is taken or the scan stopped.
  std::optional<std::size_t> claim() {
    std::unique_lock lock(claim_mutex);
    claimable.wait(lock, [&] {
      return stopped.load(std::memory_order_relaxed) || next_slice >= slices.size() ||
             next_slice <= draining + ahead;
    });
    if (stopped.load(std::memory_order_relaxed) || next_slice >= slices.size()) return std::nullopt;
    return next_slice++;
  }

  void run_worker() {
    while (const std::optional<std::size_t> i = claim()) {
      Status done;
      try {
        done = read_slice(*i);
      } catch (const std::exception& e) {
        done = fail(Error::internal(fmt::format("parallel scan worker: {}", e.what())));
      }
      if (!done) (void)channels[*i]->send(RangeItem(std::move(done.error())));
      channels[*i]->close_senders();
    }
  }

  // The consumer has moved on to slice `i`: a slice further on may be taken.
  void drain_from(std::size_t i) {
    {
      std::lock_guard lock(claim_mutex);
      draining = i;
    }
    claimable.notify_all();
  }

  void stop_and_wait() {
    {
      std::lock_guard lock(claim_mutex);
      stopped.store(true, std::memory_order_relaxed);
    }
    claimable.notify_all();
    for (const auto& channel : channels) channel->close_receiver();
    running->wait();
  }
};

RowScan::RowScan(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

RowScan::~RowScan() {
  if (shared_) shared_->stop_and_wait();
}

Result<std::unique_ptr<RowScan>> RowScan::start(TableReadSet set, std::shared_ptr<const ColumnLayout> layout,
                                                std::shared_ptr<const RowAssembler> assembler,
                                                std::vector<PushedRestriction> restrictions, TokenSelection tokens,
                                                std::vector<std::optional<TokenBounds>> ranges,
                                                const ReadOptions& options) {
  if (ranges.empty()) ranges.emplace_back();
  auto shared = std::make_shared<Shared>();
  shared->set = std::move(set);
  shared->layout = std::move(layout);
  shared->assembler = std::move(assembler);
  shared->restrictions = std::move(restrictions);
  shared->tokens = tokens;
  shared->options = options;
  shared->workers = ranges.size();
  shared->ahead = kSlicesAheadPerWorker * shared->workers;
  const std::size_t slices = slices_per_range(shared->set, ranges.size());
  for (const std::optional<TokenBounds>& range : ranges) {
    if (!range || ranges.size() < 2) {
      shared->slices.push_back(range);
      continue;
    }
    for (const TokenBounds& slice : split_range(*range, slices)) shared->slices.emplace_back(slice);
  }
  for (std::size_t i = 0; i < shared->slices.size(); ++i) {
    shared->channels.push_back(runtime::make_channel<RangeItem>(kSliceBatchesAhead));
  }
  auto scan = std::make_unique<RowScan>(shared);
  std::size_t launched_workers = 0;
  Status refused;
  for (std::size_t w = 0; w < shared->workers; ++w) {
    auto end = std::make_shared<WorkerEnd>(shared->running);
    // The task borrows the rest of the state: the scan's end waits until
    // every task has counted itself out.
    Status launched = launch_on_blocking_pool([read = shared.get(), end]() mutable {
      read->run_worker();
      end.reset();
    });
    if (launched) {
      ++launched_workers;
    } else {
      refused = std::move(launched);
    }
  }
  if (launched_workers == 0) {
    // No worker to read the slices: the scan ends with the refusal.
    (void)shared->channels.front()->send(RangeItem(refused.error()));
    for (const auto& channel : shared->channels) channel->close_senders();
  }
  return scan;
}

Result<bool> RowScan::next(std::vector<ResultRow>& out) {
  if (over_) return false;
  Shared& s = *shared_;
  while (current_ < s.channels.size()) {
    HX_ASSIGN_OR_RETURN(std::optional<RangeItem> item, s.channels[current_]->recv_interruptible());
    if (!item) {
      s.drain_from(++current_);
      continue;
    }
    if (auto* error = std::get_if<Error>(&*item)) {
      over_ = true;
      return fail(std::move(*error));
    }
    RangeBatch& batch = std::get<RangeBatch>(*item);
    if (out.empty()) {
      out = std::move(batch);
    } else {
      out.insert(out.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    return true;
  }
  over_ = true;
  return false;
}

}  // namespace hx::query
