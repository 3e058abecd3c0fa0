#include "engine/table_scans.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <variant>

#include "merge/partition_merge.h"
#include "runtime/channel.h"
#include "sstable/partition_walk.h"
#include "sstable/token_span.h"

namespace hx {

namespace {

bool same_bytes(const std::optional<Bytes>& a, const std::optional<Bytes>& b) {
  return a && b && std::equal(a->begin(), a->end(), b->begin(), b->end());
}

// Rows a partition counts for against a limit.
std::uint64_t row_count(const Partition& p) {
  if (!p.unfiltereds.empty()) return p.unfiltereds.size();
  return p.static_row ? 1 : 0;
}

// Cuts `p` to the rows the limit still allows; false once nothing more may
// follow.
bool apply_limit(Partition& p, std::optional<std::uint64_t>& left) {
  if (!left) return true;
  if (p.unfiltereds.size() > *left) p.unfiltereds.resize(*left);
  *left -= std::min(*left, row_count(p));
  return *left > 0;
}

// Partitions a stream's consumer is done with, on their way back to the
// merge, which hands them to its inputs to decode into. Beyond a few the
// consumer frees them itself: the inputs' pools keep no more than that.
struct ReturnedPartitions {
  static constexpr size_t kMax = 2 * kProducerChannelCapacity;
  std::mutex mutex;
  std::vector<Partition> partitions;
};

// The merge of the request's partitions, each live one handed to `visit`
// in scan order; runs on the calling thread, its producers as tasks.
// Partitions handed back through `returned` go to the merge's inputs.
Status merge_request(const TableReadSet& set, const ColumnLayout& layout, const ScanRequest& request,
                     const ReadOptions& options, const std::function<Status(Partition&)>& visit,
                     ReturnedPartitions* returned = nullptr) {
  std::optional<std::uint64_t> left = request.limit;
  if (left && *left == 0) return {};
  if (same_bytes(request.range.start, request.range.end)) {
    // One key: the generations' lookups find it, no generation is walked.
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, point_read(set, layout, *request.range.start, options));
    if (!p) return {};
    apply_limit(*p, left);
    return visit(*p);
  }
  if (!set.schema) {
    return fail(Error::schema(fmt::format(
        "{}: no schema to reconcile its generations by, so none of its partitions can be read", set.table_key)));
  }
  // Token bounds apply where partitions are in token order (not under the
  // byte-ordered partitioner, whose merge orders by key bytes alone).
  const std::optional<TokenBounds> tokens = merge_token(set) == nullptr ? request.tokens : std::nullopt;
  if (tokens && tokens->low > tokens->high) return {};
  const bool bounded = request.range.start || request.range.end;
  std::vector<std::unique_ptr<PartitionSource>> sources;
  sources.reserve(set.generations.size());
  // Every input of this merge is one of these generations: the stored bytes
  // are kept only where two versions of a cell may need them.
  const StoredBytes stored = stored_bytes_for(set.generations);
  for (const GenerationInput& input : set.generations) {
    if (tokens && !bounded) {
      WalkBounds walk;
      // Through the index to the first partition of the range, and no
      // further than its last; without an index every partition is walked
      // and those outside the range are let go.
      if (std::optional<DataSpan> span = token_span(*input.reader, tokens->low, tokens->high)) {
        if (span->from == span->upto) continue;
        walk.from = span->from;
        walk.upto = span->upto;
      }
      walk.keep = [bounds = *tokens](std::span<const std::uint8_t> key) {
        const std::int64_t token = partition_order_token(key);
        return token >= bounds.low && token <= bounds.high;
      };
      sources.push_back(start_generation_producer(input, kProducerChannelCapacity, options.launch, stored, walk));
      continue;
    }
    if (!bounded) {
      sources.push_back(start_generation_producer(input, kProducerChannelCapacity, options.launch, stored));
      continue;
    }
    std::shared_ptr<const ColumnLayout> input_layout(input.decoder, &input.decoder->layout());
    sources.push_back(start_producer(
        std::move(input_layout),
        [input, range = request.range, stored](const std::function<bool(Partition&&)>& send) -> Status {
          ScanOptions scan;
          scan.range = range;
          // Deletions as stored, for the merge to apply across generations;
          // stored bytes settle ties between equal cells.
          scan.keep_raw_values = stored == StoredBytes::Keep;
          auto scanned = scan_partitions(*input.reader, *input.decoder, scan, [&](Partition& p) -> Status {
            if (!send(std::move(p))) return fail(Error::invalid_state("merge stopped reading"));
            return {};
          });
          if (!scanned) return fail(scanned.error());
          return {};
        },
        kProducerChannelCapacity, options.launch));
  }
  MergeOptions merge_options;
  merge_options.now = options.now;
  merge_options.token = merge_token(set);
  PartitionMerge merge(std::move(sources), layout, merge_options);
  std::vector<Partition> back;
  for (;;) {
    if (returned != nullptr) {
      {
        std::lock_guard lock(returned->mutex);
        back.swap(returned->partitions);
      }
      for (Partition& done : back) merge.recycle(std::move(done));
      back.clear();
    }
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, merge.next());
    if (!p) return {};
    if (!p->static_row && p->unfiltereds.empty()) continue;
    const bool more = apply_limit(*p, left);
    HX_TRY(visit(*p));
    if (!more) return {};
  }
}

// Where a task leaves its result. The job holds the slot through a guard
// whose end marks the task over, so a task that failed abnormally, or that
// its launcher dropped unrun, is told apart from one that returned.
template <typename T>
class TaskSlot {
 public:
  void put(Result<T> r) {
    std::lock_guard lock(mu_);
    result_.emplace(std::move(r));
  }
  // Runs once the task is over, before any waiter is told.
  void on_end(std::function<void()> f) { on_end_ = std::move(f); }
  void end() {
    std::function<void()> f;
    {
      std::lock_guard lock(mu_);
      if (over_) return;
      f = std::move(on_end_);
    }
    if (f) f();
    std::lock_guard lock(mu_);
    over_ = true;
    cv_.notify_all();
  }
  Result<T> wait(std::string_view task) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return over_; });
    if (!result_) return fail(Error::storage(fmt::format("{}: the task ended without a result", task)));
    return std::move(*result_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<T>> result_;
  std::function<void()> on_end_;
  bool over_ = false;
};

template <typename T>
struct SlotGuard {
  explicit SlotGuard(std::shared_ptr<TaskSlot<T>> s) : slot(std::move(s)) {}
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() { slot->end(); }
  std::shared_ptr<TaskSlot<T>> slot;
};

// Runs `work` as a task and marks the slot over when it is done; the
// launcher's refusal is returned.
template <typename T>
Status launch_task(const TaskLauncher& launch, const std::shared_ptr<TaskSlot<T>>& slot,
                   std::function<Result<T>()> work, std::string_view task) {
  auto guard = std::make_shared<SlotGuard<T>>(slot);
  Status launched = launch([guard = std::move(guard), work = std::move(work), task = std::string(task)]() mutable {
    try {
      guard->slot->put(work());
    } catch (const std::exception& e) {
      guard->slot->put(fail(Error::storage(fmt::format("{}: {}", task, e.what()))));
    } catch (...) {
      // Reported by the waiter as a task without a result.
    }
    // Over now, not whenever the launcher lets go of the job.
    work = nullptr;
    guard->slot->end();
  });
  if (!launched) return fail(Error::storage(fmt::format("{}: {}", task, launched.error().to_string())));
  return {};
}

constexpr std::string_view kMergeTask = "cross-generation read merge task";

struct StreamEnd {};
using StreamMessage = std::variant<Partition, Error, StreamEnd>;

}  // namespace

Result<std::vector<Partition>> merged_scan(const TableReadSet& set, const ColumnLayout& layout,
                                           const ScanRequest& request, const ReadOptions& options) {
  auto slot = std::make_shared<TaskSlot<std::vector<Partition>>>();
  // The merge blocks on its producers, so it runs as blocking work of its
  // own while this thread waits for its result.
  const Status launched = launch_task<std::vector<Partition>>(
      options.launch, slot,
      [&]() -> Result<std::vector<Partition>> {
        std::vector<Partition> out;
        HX_TRY(merge_request(set, layout, request, options, [&](Partition& p) -> Status {
          out.push_back(std::move(p));
          return {};
        }));
        return out;
      },
      kMergeTask);
  // The task borrows the caller's arguments, so it is waited for even when
  // its launcher refused it (a refused job may still be queued, or is gone
  // and has marked the slot over).
  Result<std::vector<Partition>> result = slot->wait(kMergeTask);
  if (!launched) return fail(launched.error());
  return result;
}

struct TableStream::Shared {
  std::shared_ptr<runtime::Channel<StreamMessage>> channel;
  std::shared_ptr<TaskSlot<bool>> task;
  // Shared with the merge task, which may outlive a stream that failed to start.
  std::shared_ptr<ReturnedPartitions> returned = std::make_shared<ReturnedPartitions>();
};

TableStream::TableStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

TableStream::~TableStream() {
  shared_->channel->close_receiver();
  (void)shared_->task->wait(kMergeTask);
}

Result<std::optional<Partition>> TableStream::next() {
  if (over_) return std::optional<Partition>{};
  std::optional<StreamMessage> m = shared_->channel->recv();
  if (!m) {
    over_ = true;
    // The task ended without its end message: say why, when it can.
    Result<bool> ended = shared_->task->wait(kMergeTask);
    if (!ended) return fail(ended.error());
    return fail(Error::storage(fmt::format("{}: the scan stopped before its end", kMergeTask)));
  }
  if (auto* p = std::get_if<Partition>(&*m)) return std::optional<Partition>{std::move(*p)};
  over_ = true;
  if (auto* e = std::get_if<Error>(&*m)) return fail(std::move(*e));
  return std::optional<Partition>{};
}

void TableStream::recycle(Partition&& done) {
  Partition surplus;
  ReturnedPartitions& returned = *shared_->returned;
  std::lock_guard lock(returned.mutex);
  if (over_ || returned.partitions.size() >= ReturnedPartitions::kMax) {
    surplus = std::move(done);
  } else {
    returned.partitions.push_back(std::move(done));
  }
}

Result<std::unique_ptr<TableStream>> streamed_scan(const TableReadSet& set,
                                                   std::shared_ptr<const ColumnLayout> layout,
                                                   const ScanRequest& request, const ReadOptions& options,
                                                   size_t capacity) {
  auto shared = std::make_shared<TableStream::Shared>();
  shared->channel = runtime::make_channel<StreamMessage>(std::max<size_t>(capacity, 1));
  shared->task = std::make_shared<TaskSlot<bool>>();
  // However the task ends, even unrun, the consumer sees the stream end.
  shared->task->on_end([channel = shared->channel] { channel->close_senders(); });
  // The task owns copies of what it reads: the caller may drop its set and
  // layout while the stream runs.
  HX_TRY(launch_task<bool>(
      options.launch, shared->task,
      [channel = shared->channel, returned = shared->returned, set, layout = std::move(layout), request,
       options]() -> Result<bool> {
        Status merged = merge_request(
            set, *layout, request, options,
            [&](Partition& p) -> Status {
              if (!channel->send(StreamMessage(std::move(p)))) {
                return fail(Error::invalid_state("the stream was closed"));
              }
              return {};
            },
            returned.get());
        if (!merged) {
          if (!channel->receiver_closed()) channel->send(StreamMessage(merged.error()));
          return false;
        }
        channel->send(StreamMessage(StreamEnd{}));
        return true;
      },
      kMergeTask));
  return std::make_unique<TableStream>(std::move(shared));
}

}  // namespace hx
