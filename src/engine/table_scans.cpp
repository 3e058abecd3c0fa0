#include "engine/table_scans.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <variant>

#include "merge/partition_assembler.h"
#include "merge/partition_merge.h"
#include "runtime/channel.h"
#include "sstable/legacy_rows.h"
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
// merge, which hands them to its inputs to decode into. Beyond as many as
// the stream holds (and a few) the consumer frees them itself: a consumer
// on the producer's core takes a whole channel's worth at a time, and
// every one it frees is one the producer allocates anew.
struct ReturnedPartitions {
  explicit ReturnedPartitions(size_t most) : max(most) {}
  const size_t max;
  std::mutex mutex;
  std::vector<Partition> partitions;
};

// Whether a generation decodes into the table's own columns, in the same
// places and none of them dropped: its rows are then the table's rows as
// they stand.
bool decodes_into_table_columns(const ColumnLayout& generation, const ColumnLayout& table) {
  auto same = [](const std::vector<ColumnInfo>& a, const std::vector<ColumnInfo>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ColumnInfo& x, const ColumnInfo& y) {
      return x.name == y.name && x.in_schema && y.in_schema;
    });
  };
  return generation.clustering.size() == table.clustering.size() && same(generation.regular, table.regular) &&
         same(generation.statics, table.statics);
}

// The order a generation's partitions must come in: each after the last.
// One out of order would otherwise split a partition silently, and a key
// met twice in a row is no partition a writer leaves.
class PartitionOrder {
 public:
  explicit PartitionOrder(const SSTableReader& reader) : reader_(reader) {}

  Status check(std::int64_t token, const Partition& p) {
    if (have_last_) {
      const int c = compare_partition_keys(token, p.key, last_token_, last_key_);
      if (c < 0) return fail(Error::corruption("merge input 0 hands on partitions out of token order"));
      if (c == 0) {
        return fail(Error::corruption(fmt::format(
            "{}: the partition at offset {} repeats the key of the one before it", reader_.path(), p.offset)));
      }
    }
    have_last_ = true;
    last_token_ = token;
    last_key_.assign(p.key.begin(), p.key.end());
    return {};
  }

 private:
  const SSTableReader& reader_;
  bool have_last_ = false;
  std::int64_t last_token_ = 0;
  Bytes last_key_;
};

// A table of one generation whose rows are the table's rows as they stand:
// a scan of it has nothing to reconcile.
bool one_generation_as_it_stands(const TableReadSet& set, const ColumnLayout& layout) {
  return set.schema && set.generations.size() == 1 &&
         decodes_into_table_columns(set.generations.front().decoder->layout(), layout);
}

// A table of one generation in the table's own columns: nothing to
// reconcile, so its walk runs on the calling thread and each partition is
// shadowed and handed on as it is assembled, with no producer task, channel
// or merge between (what the merge would do with its one input, checks
// included). Partitions handed back through `returned` are decoded into.
Status scan_one_generation(const GenerationInput& input, const std::optional<TokenBounds>& tokens,
                           std::int64_t (*token_of)(std::span<const std::uint8_t>), std::int64_t now,
                           RowLiveness rule, bool rows_only, std::optional<std::uint64_t>& left,
                           const std::function<Status(Partition&)>& visit, ReturnedPartitions* returned) {
  WalkOptions walk;
  walk.decode.skip_cells_of_live_rows = rows_only;
  if (tokens) {
    if (std::optional<DataSpan> span = token_span(*input.reader, tokens->low, tokens->high)) {
      if (span->from == span->upto) return {};
      walk.from = span->from;
      walk.upto = span->upto;
    }
  }
  const size_t most = returned != nullptr ? returned->max : 0;
  auto pool = std::make_shared<PartitionPool>(most + 2);
  std::vector<Partition> back;
  PartitionOrder order(*input.reader);
  bool stopped = false;
  PartitionAssembler assembler(pool, [&](Partition&& p) -> Status {
    const std::int64_t token = token_of != nullptr ? token_of(p.key) : partition_token(p.key);
    if (tokens) {
      // Without an index every partition is walked: those outside the
      // range are let go.
      const std::int64_t order = partition_order_token(p.key);
      if (order < tokens->low || order > tokens->high) {
        pool->give(std::move(p));
        return {};
      }
    }
    HX_TRY(order.check(token, p));
    apply_stamped_read_shadow(p, now, rule);
    p.deletion.reset();
    if (!p.static_row && p.unfiltereds.empty()) {
      pool->give(std::move(p));
      return {};
    }
    const bool more = apply_limit(p, left);
    HX_TRY(visit(p));
    // What the visit left of it (all but the values it took) is decoded
    // into again; a partition it moved away is gone.
    if (p.unfiltereds.capacity() > 0) pool->give(std::move(p));
    if (returned != nullptr) {
      {
        std::lock_guard lock(returned->mutex);
        back.swap(returned->partitions);
      }
      for (Partition& done : back) pool->give(std::move(done));
      back.clear();
    }
    if (!more) {
      stopped = true;
      return fail(Error::invalid_state("the scan reached its limit"));
    }
    return {};
  });
  auto walked = walk_partitions(*input.reader, *input.decoder, walk, assembler);
  if (!walked && !stopped) return fail(walked.error());
  return {};
}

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
  // The order of the generations' files; none that this system can follow
  // refuses the scan.
  HX_ASSIGN_OR_RETURN(const PartitionTokenFn token_of, merge_order(set));
  // Token bounds apply where partitions are in token order (not under the
  // byte-ordered partitioner, whose merge orders by key bytes alone).
  const std::optional<TokenBounds> tokens = token_of == nullptr ? request.tokens : std::nullopt;
  if (tokens && tokens->low > tokens->high) return {};
  const bool bounded = request.range.start || request.range.end;
  if (!bounded && one_generation_as_it_stands(set, layout)) {
    return scan_one_generation(set.generations.front(), tokens, token_of, options.now, row_liveness_of(set),
                               request.rows_only, left, visit, returned);
  }
  std::vector<std::unique_ptr<PartitionSource>> sources;
  sources.reserve(set.generations.size());
  // Every input of this merge is one of these generations: the stored bytes
  // are kept only where two versions of a cell may need them.
  const StoredBytes stored = stored_bytes_for(set.generations);
  // Older generations' rows a newer row replaces whole are never decoded.
  const std::vector<std::optional<CellDeferral>> deferrals = cell_deferrals_for(set.generations);
  // Whole generations, or their token ranges, read on this thread when
  // producers would only take turns with it on one core.
  const bool on_caller = options.generations == GenerationReading::Caller;
  for (size_t g = 0; g < set.generations.size(); ++g) {
    const GenerationInput& input = set.generations[g];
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
      sources.push_back(on_caller ? start_generation_reader(input, stored, std::move(walk), deferrals[g])
                                  : start_generation_producer(input, kProducerChannelCapacity, options.launch, stored,
                                                              std::move(walk), deferrals[g]));
      continue;
    }
    if (!bounded) {
      sources.push_back(on_caller ? start_generation_reader(input, stored, {}, deferrals[g])
                                  : start_generation_producer(input, kProducerChannelCapacity, options.launch, stored,
                                                              {}, deferrals[g]));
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
  merge_options.row_liveness = row_liveness_of(set);
  merge_options.token = token_of;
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
    if (p->unfiltereds.capacity() > 0) merge.recycle(std::move(*p));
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
// Partitions go to the consumer a few at a time: a consumer that keeps up
// with the scan waits on an empty channel, and one message a partition
// would wake it, on a core it may share with the scan, once a partition.
// A batch is handed on at this many partitions, or rows, whichever comes
// first, and at the end of the scan.
constexpr size_t kMostPartitionsPerBatch = 8;
constexpr std::uint64_t kMostRowsPerBatch = 1024;
using PartitionBatch = std::vector<Partition>;
using StreamMessage = std::variant<PartitionBatch, Error, StreamEnd>;

// The streamed scan of a table of one generation in its own columns, with
// no key or token bounds: nothing to merge, so no merge task stands between
// the reading and the consumer. A reading task reads Data.db ahead in
// blocks, and each partition is decoded, shadowed as it decodes, on the
// consumer's thread when asked for: it reaches the consumer in the cache of
// the core that built it, with no hand-over from thread to thread, and the
// partitions handed back are decoded into by the thread that uses them.
class OneGenerationStream {
 public:
  OneGenerationStream(const GenerationInput& input, std::unique_ptr<PartitionStream> stream,
                      std::int64_t (*token_of)(std::span<const std::uint8_t>), std::optional<std::uint64_t> limit)
      : input_(input), stream_(std::move(stream)), token_of_(token_of), left_(limit), order_(*input_.reader) {}

  Result<std::optional<Partition>> next() {
    while (!over_) {
      std::optional<ScanItem> item = stream_->next();
      if (!item) break;
      if (auto* e = std::get_if<Error>(&*item)) {
        over_ = true;
        return fail(std::move(*e));
      }
      Partition& p = std::get<Partition>(*item);
      const std::int64_t token = token_of_ != nullptr ? token_of_(p.key) : partition_token(p.key);
      if (auto ordered = order_.check(token, p); !ordered) {
        over_ = true;
        return fail(ordered.error());
      }
      p.deletion.reset();
      if (!p.static_row && p.unfiltereds.empty()) {
        stream_->recycle(std::move(p));
        continue;
      }
      // The partition that reaches the limit is the last.
      if (!apply_limit(p, left_)) over_ = true;
      return std::optional<Partition>(std::move(p));
    }
    over_ = true;
    stream_->close();
    return std::optional<Partition>();
  }

  void recycle(Partition&& done) {
    if (!over_) stream_->recycle(std::move(done));
  }

 private:
  // Holds the reader and decoder the stream reads while it runs.
  GenerationInput input_;
  std::unique_ptr<PartitionStream> stream_;
  std::int64_t (*token_of_)(std::span<const std::uint8_t>);
  std::optional<std::uint64_t> left_;
  PartitionOrder order_;
  bool over_ = false;
};

// Partitions a batch holds for a stream that lets `capacity` wait: the
// batches in the channel together hold no more.
size_t batch_partitions(size_t capacity) { return std::clamp<size_t>(capacity / 8, 1, kMostPartitionsPerBatch); }

}  // namespace

Status visit_scan(const TableReadSet& set, const ColumnLayout& layout, const ScanRequest& request,
                  const ReadOptions& options, const std::function<Status(Partition&)>& visit) {
  return merge_request(set, layout, request, options, visit);
}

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
  // Set for a scan of one generation as it stands; the rest is then unused.
  std::unique_ptr<OneGenerationStream> direct;
  std::shared_ptr<runtime::Channel<StreamMessage>> channel;
  // The consumer's side: the batch it takes partitions from.
  PartitionBatch received;
  size_t received_at = 0;
  std::shared_ptr<TaskSlot<bool>> task;
  // Shared with the merge task, which may outlive a stream that failed to start.
  std::shared_ptr<ReturnedPartitions> returned;
};

TableStream::TableStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

TableStream::~TableStream() {
  if (shared_->direct) return;
  shared_->channel->close_receiver();
  (void)shared_->task->wait(kMergeTask);
}

Result<std::optional<Partition>> TableStream::next() {
  if (shared_->direct) return shared_->direct->next();
  if (shared_->received_at < shared_->received.size()) {
    return std::optional<Partition>{std::move(shared_->received[shared_->received_at++])};
  }
  if (over_) return std::optional<Partition>{};
  std::optional<StreamMessage> m = shared_->channel->recv();
  if (!m) {
    over_ = true;
    // The task ended without its end message: say why, when it can.
    Result<bool> ended = shared_->task->wait(kMergeTask);
    if (!ended) return fail(ended.error());
    return fail(Error::storage(fmt::format("{}: the scan stopped before its end", kMergeTask)));
  }
  if (auto* batch = std::get_if<PartitionBatch>(&*m)) {
    // A batch is never empty.
    shared_->received = std::move(*batch);
    shared_->received_at = 1;
    return std::optional<Partition>{std::move(shared_->received.front())};
  }
  over_ = true;
  if (auto* e = std::get_if<Error>(&*m)) return fail(std::move(*e));
  return std::optional<Partition>{};
}

void TableStream::recycle(Partition&& done) {
  if (shared_->direct) {
    shared_->direct->recycle(std::move(done));
    return;
  }
  Partition surplus;
  ReturnedPartitions& returned = *shared_->returned;
  std::lock_guard lock(returned.mutex);
  if (over_ || returned.partitions.size() >= returned.max) {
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
  // Refused here, before any task starts, when the files follow no order
  // this system can merge.
  HX_ASSIGN_OR_RETURN(const PartitionTokenFn token_of, merge_order(set));
  const bool bounded = request.range.start || request.range.end || request.tokens;
  // (A layout behind our own header is not read by the streamed decoding:
  // its walk below reads it.)
  if (!bounded && one_generation_as_it_stands(set, *layout) && request.limit != std::uint64_t{0} &&
      data_layout_of(*set.generations.front().reader) == DataLayout::RowWalk) {
    const GenerationInput& input = set.generations.front();
    ScanOptions scan;
    scan.decode.shadow_now = options.now;
    scan.decode.row_liveness = row_liveness_of(set);
    HX_ASSIGN_OR_RETURN(std::unique_ptr<PartitionStream> stream,
                        stream_partitions(input.reader, input.decoder, scan, capacity));
    shared->direct = std::make_unique<OneGenerationStream>(input, std::move(stream), token_of, request.limit);
    return std::make_unique<TableStream>(std::move(shared));
  }
  const size_t per_batch = batch_partitions(std::max<size_t>(capacity, 1));
  shared->channel = runtime::make_channel<StreamMessage>(std::max<size_t>(capacity, 1) / per_batch);
  shared->returned = std::make_shared<ReturnedPartitions>(std::max<size_t>(capacity, 1) + kProducerChannelCapacity);
  shared->task = std::make_shared<TaskSlot<bool>>();
  // However the task ends, even unrun, the consumer sees the stream end.
  shared->task->on_end([channel = shared->channel] { channel->close_senders(); });
  // The task owns copies of what it reads: the caller may drop its set and
  // layout while the stream runs.
  HX_TRY(launch_task<bool>(
      options.launch, shared->task,
      [channel = shared->channel, returned = shared->returned, set, layout = std::move(layout), request, options,
       per_batch]() -> Result<bool> {
        PartitionBatch batch;
        std::uint64_t batch_rows = 0;
        auto hand_on = [&]() -> bool {
          if (batch.empty()) return true;
          const bool sent = channel->send(StreamMessage(std::move(batch)));
          batch = PartitionBatch();
          batch.reserve(per_batch);
          batch_rows = 0;
          return sent;
        };
        batch.reserve(per_batch);
        Status merged = merge_request(
            set, *layout, request, options,
            [&](Partition& p) -> Status {
              batch_rows += row_count(p);
              batch.push_back(std::move(p));
              if (batch.size() < per_batch && batch_rows < kMostRowsPerBatch) return {};
              if (!hand_on()) return fail(Error::invalid_state("the stream was closed"));
              return {};
            },
            returned.get());
        // The partitions before the end, or before the error, come first.
        if (!merged) {
          if (hand_on() && !channel->receiver_closed()) channel->send(StreamMessage(merged.error()));
          return false;
        }
        if (!hand_on()) return false;
        channel->send(StreamMessage(StreamEnd{}));
        return true;
      },
      kMergeTask));
  return std::make_unique<TableStream>(std::move(shared));
}

}  // namespace hx
