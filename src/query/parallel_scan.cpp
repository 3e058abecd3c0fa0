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
// Batches each range may queue ahead of the consumer: the scan holds at
// most ranges x this many batches besides the partitions being read.
constexpr std::size_t kRangeBatchesAhead = 8;
// Partitions each range's merge may read ahead of the row building.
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
  std::vector<std::optional<TokenBounds>> ranges;
  ReadOptions options;

  // Ranges read by workers: one channel each.
  std::vector<std::shared_ptr<runtime::Channel<RangeItem>>> channels;
  std::atomic<bool> stopped{false};
  // Held by the workers apart from the rest: a worker is counted out only
  // once it holds nothing of the table.
  std::shared_ptr<WorkerCount> workers = std::make_shared<WorkerCount>();

  // The rows of one partition that satisfy the restrictions, appended to `out`.
  void build(Partition& partition, std::vector<ResultRow>& out) const {
    const std::size_t first = out.size();
    assembler->append(partition, out);
    if (restrictions.empty()) return;
    auto kept = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                               [&](const ResultRow& r) { return !restrictions_match(r, restrictions); });
    out.erase(kept, out.end());
  }

  // A worker's whole read of range `i`; false once the consumer is gone.
  Status read_range(std::size_t i) {
    runtime::Channel<RangeItem>& channel = *channels[i];
    ScanRequest request;
    request.tokens = ranges[i];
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

  void run_worker(std::size_t i) {
    Status done;
    try {
      done = read_range(i);
    } catch (const std::exception& e) {
      done = fail(Error::internal(fmt::format("parallel scan worker: {}", e.what())));
    }
    if (!done) (void)channels[i]->send(RangeItem(std::move(done.error())));
    channels[i]->close_senders();
  }

  void stop_and_wait() {
    stopped.store(true, std::memory_order_relaxed);
    for (const auto& channel : channels) channel->close_receiver();
    workers->wait();
  }
};

RowScan::RowScan(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

RowScan::~RowScan() {
  if (shared_) shared_->stop_and_wait();
}

Result<std::unique_ptr<RowScan>> RowScan::start(TableReadSet set, std::shared_ptr<const ColumnLayout> layout,
                                                std::shared_ptr<const RowAssembler> assembler,
                                                std::vector<PushedRestriction> restrictions,
                                                std::vector<std::optional<TokenBounds>> ranges,
                                                const ReadOptions& options) {
  if (ranges.empty()) ranges.emplace_back();
  auto shared = std::make_shared<Shared>();
  shared->set = std::move(set);
  shared->layout = std::move(layout);
  shared->assembler = std::move(assembler);
  shared->restrictions = std::move(restrictions);
  shared->ranges = std::move(ranges);
  shared->options = options;
  auto scan = std::make_unique<RowScan>(shared);
  for (std::size_t i = 0; i < shared->ranges.size(); ++i) {
    shared->channels.push_back(runtime::make_channel<RangeItem>(kRangeBatchesAhead));
  }
  for (std::size_t i = 0; i < shared->ranges.size(); ++i) {
    auto end = std::make_shared<WorkerEnd>(shared->workers);
    // The task borrows the rest of the state: the scan's end waits until
    // every task has counted itself out.
    Status launched = launch_on_blocking_pool([read = shared.get(), end, i]() mutable {
      read->run_worker(i);
      end.reset();
    });
    if (!launched) {
      (void)shared->channels[i]->send(RangeItem(launched.error()));
      shared->channels[i]->close_senders();
    }
  }
  return scan;
}

Result<bool> RowScan::next(std::vector<ResultRow>& out) {
  if (over_) return false;
  Shared& s = *shared_;
  while (current_ < s.channels.size()) {
    std::optional<RangeItem> item = s.channels[current_]->recv();
    if (!item) {
      ++current_;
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
