#include "merge/generation_producer.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <variant>

#include "merge/partition_assembler.h"
#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "format/rows/unfiltered_reader.h"
#include "sstable/partition_walk.h"

namespace hx {

namespace {

struct CleanEnd {};
using ProducerMessage = std::variant<Partition, Error, CleanEnd>;

// Set once the producer's task is over (or was dropped without running).
class Finished {
 public:
  void set() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// What the task owns. Its end closes the channel and marks the task over,
// whether the task ran, failed or was dropped by its launcher unrun, so the
// receiver never waits for a producer that is gone.
struct ProducerTask {
  std::shared_ptr<runtime::Channel<ProducerMessage>> channel;
  std::shared_ptr<Finished> finished;
  std::function<Status(const std::function<bool(Partition&&)>&)> produce;

  ProducerTask() = default;
  ProducerTask(const ProducerTask&) = delete;
  ProducerTask& operator=(const ProducerTask&) = delete;
  ~ProducerTask() {
    channel->close_senders();
    finished->set();
  }

  void run() {
    try {
      const Status ended = produce([&](Partition&& p) { return channel->send(ProducerMessage(std::move(p))); });
      if (ended) {
        channel->send(ProducerMessage(CleanEnd{}));
      } else {
        channel->send(ProducerMessage(ended.error()));
      }
    } catch (...) {
      // Nothing is sent: the receiver sees the channel close without an
      // end and fails the merge.
    }
    // The task's own state goes now, not whenever the launcher lets go of
    // the job: the source waits for exactly this.
    produce = nullptr;
    channel->close_senders();
    finished->set();
  }
};

class ProducerSource final : public PartitionSource {
 public:
  ProducerSource(std::shared_ptr<const ColumnLayout> layout,
                 std::function<Status(const std::function<bool(Partition&&)>&)> produce, size_t capacity,
                 const TaskLauncher& launch, std::shared_ptr<PartitionPool> pool = nullptr,
                 std::shared_ptr<const RowDecodeContext> deferred = nullptr, std::string what = {})
      : layout_(std::move(layout)),
        deferred_(std::move(deferred)),
        what_(std::move(what)),
        // The pool's partitions are assembled, which stamps their rows.
        stamps_(pool != nullptr),
        pool_(std::move(pool)),
        channel_(runtime::make_channel<ProducerMessage>(capacity)),
        finished_(std::make_shared<Finished>()) {
    auto task = std::make_shared<ProducerTask>();
    task->channel = channel_;
    task->finished = finished_;
    task->produce = std::move(produce);
    Status launched = launch([task = std::move(task)] { task->run(); });
    if (!launched) {
      start_error_ = launched.error();
      // A launcher that failed may still hold the job; the source cannot
      // wait for it then, and the task only touches shared state.
      waits_ = false;
    }
  }

  ~ProducerSource() override {
    channel_->close_receiver();
    if (waits_) finished_->wait();
  }

  Result<std::optional<Partition>> next() override {
    if (start_error_) {
      return fail(Error::storage("streaming merge producer error: the producer could not start: " +
                                 start_error_->to_string()));
    }
    std::optional<ProducerMessage> m = channel_->recv();
    if (!m) {
      return fail(Error::storage("streaming merge producer error: the producer stopped without finishing its input"));
    }
    if (auto* p = std::get_if<Partition>(&*m)) return std::optional<Partition>(std::move(*p));
    // A generation's read error is the answer as it stands: its kind and
    // the file it names are what the caller needs, not the merge's plumbing.
    if (auto* e = std::get_if<Error>(&*m)) return fail(std::move(*e));
    return std::optional<Partition>();
  }

  const ColumnLayout& layout() const override { return *layout_; }
  bool stamps_rows() const override { return stamps_; }
  bool defers_cells() const override { return deferred_ != nullptr; }

  // On the merge's thread: only rows no newer row replaces come here.
  Status decode_deferred(Row& row) const override {
    if (!row.cells_deferred) return {};
    if (deferred_ == nullptr) return PartitionSource::decode_deferred(row);
    HX_TRY(read_deferred_cells(*deferred_, what_, row));
    row.stamp = stamp_row(row);
    return {};
  }

  // Partitions the merge is done with go back to the producer to be decoded
  // into, so they are freed (if ever) by the thread that built them.
  void recycle(Partition&& done) override {
    if (pool_) {
      pool_->give(std::move(done));
    } else {
      PartitionSource::recycle(std::move(done));
    }
  }

 private:
  std::shared_ptr<const ColumnLayout> layout_;
  // The walk's decoding context when it defers cells.
  std::shared_ptr<const RowDecodeContext> deferred_;
  std::string what_;
  bool stamps_;
  std::shared_ptr<PartitionPool> pool_;
  std::shared_ptr<runtime::Channel<ProducerMessage>> channel_;
  std::shared_ptr<Finished> finished_;
  std::optional<Error> start_error_;
  bool waits_ = true;
};

// A generation read on the merge's own thread, a partition at a time as
// the merge asks for it, with the read-ahead of a walk: no hand-off between
// threads, and each partition is merged while its rows are still in cache.
class CallerSource final : public PartitionSource {
 public:
  CallerSource(GenerationInput input, WalkOptions walk, std::function<bool(std::span<const std::uint8_t>)> keep,
               std::shared_ptr<const RowDecodeContext> deferred)
      : input_(std::move(input)),
        walk_(std::move(walk)),
        deferred_(std::move(deferred)),
        // The partition at the merge's head, the one it merges and the one
        // its caller holds, and one more for the walk.
        pool_(std::make_shared<PartitionPool>(4)),
        assembler_(pool_, [this, keep = std::move(keep)](Partition&& p) -> Status {
          if (keep && !keep(p.key)) {
            pool_->give(std::move(p));
          } else {
            ready_ = std::move(p);
          }
          return {};
        }) {}

  Result<std::optional<Partition>> next() override {
    if (!walker_) {
      HX_ASSIGN_OR_RETURN(PartitionWalker walker, PartitionWalker::open(*input_.reader, *input_.decoder, walk_));
      walker_.emplace(std::move(walker));
    }
    ready_.reset();
    while (!ready_) {
      HX_ASSIGN_OR_RETURN(const bool more, walker_->next(assembler_));
      if (!more) return std::optional<Partition>();
    }
    return std::move(ready_);
  }

  const ColumnLayout& layout() const override { return input_.decoder->layout(); }
  bool stamps_rows() const override { return true; }
  bool defers_cells() const override { return deferred_ != nullptr; }

  Status decode_deferred(Row& row) const override {
    if (!row.cells_deferred) return {};
    if (deferred_ == nullptr) return PartitionSource::decode_deferred(row);
    HX_TRY(read_deferred_cells(*deferred_, input_.reader->path(), row));
    row.stamp = stamp_row(row);
    return {};
  }

  void recycle(Partition&& done) override { pool_->give(std::move(done)); }

 private:
  GenerationInput input_;
  WalkOptions walk_;
  std::shared_ptr<const RowDecodeContext> deferred_;
  std::shared_ptr<PartitionPool> pool_;
  std::optional<Partition> ready_;
  PartitionAssembler assembler_;
  std::optional<PartitionWalker> walker_;
};

}  // namespace

Status launch_on_blocking_pool(std::function<void()> job) {
  HX_ASSIGN_OR_RETURN(runtime::Runtime * rt, runtime::get_runtime());
  try {
    rt->blocking().post(std::move(job));
  } catch (const std::exception& e) {
    return fail(Error::io_other(std::string("no blocking thread could start: ") + e.what()));
  }
  return {};
}

std::unique_ptr<PartitionSource> start_producer(std::shared_ptr<const ColumnLayout> layout,
                                                std::function<Status(const std::function<bool(Partition&&)>&)> produce,
                                                size_t capacity, const TaskLauncher& launch) {
  return std::make_unique<ProducerSource>(std::move(layout), std::move(produce), capacity, launch);
}

void order_newest_first(std::vector<GenerationInput>& inputs) {
  const auto generation = [](const GenerationInput& g) { return g.reader ? g.reader->generation() : 0; };
  std::stable_sort(inputs.begin(), inputs.end(), [&](const GenerationInput& a, const GenerationInput& b) {
    return generation(a) > generation(b);
  });
}

StoredBytes stored_bytes_for(const std::vector<GenerationInput>& inputs) {
  if (inputs.size() < 2) return StoredBytes::Drop;
  struct Span {
    std::int64_t min;
    std::int64_t max;
  };
  std::vector<Span> spans;
  spans.reserve(inputs.size());
  auto plain = [](const std::vector<ColumnInfo>& columns) {
    return std::all_of(columns.begin(), columns.end(), [](const ColumnInfo& c) {
      return c.complex == ComplexKind::None && c.type.kind != CqlType::Kind::Counter;
    });
  };
  for (const GenerationInput& input : inputs) {
    if (input.reader == nullptr || input.decoder == nullptr || !input.reader->statistics()) return StoredBytes::Keep;
    const ColumnLayout& layout = input.decoder->layout();
    if (!plain(layout.regular) || !plain(layout.statics)) return StoredBytes::Keep;
    const StatisticsMetadata& stats = *input.reader->statistics();
    // A generation with no timestamp range says nothing to rely on.
    if (!stats.min_write_timestamp || stats.max_timestamp < *stats.min_write_timestamp) return StoredBytes::Keep;
    spans.push_back(Span{*stats.min_write_timestamp, stats.max_timestamp});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.min < b.min; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].min <= spans[i - 1].max) return StoredBytes::Keep;
  }
  return StoredBytes::Drop;
}

std::vector<std::optional<CellDeferral>> cell_deferrals_for(const std::vector<GenerationInput>& inputs) {
  std::vector<std::optional<CellDeferral>> out(inputs.size());
  // With two inputs or more, Drop means: statistics for each, plain columns
  // only, and timestamp ranges apart from each other. A lone input (or
  // none) is never deferred and may have no statistics.
  if (inputs.size() < 2 || stored_bytes_for(inputs) != StoredBytes::Drop) return out;
  size_t newest = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const StatisticsMetadata& stats = *inputs[i].reader->statistics();
    out[i] = CellDeferral{*stats.min_write_timestamp, stats.max_timestamp};
    if (out[i]->min_timestamp > out[newest]->min_timestamp) newest = i;
  }
  // The newest input's rows are the ones that replace the others'.
  out[newest].reset();
  return out;
}

namespace {

WalkOptions generation_walk(StoredBytes stored, const WalkBounds& bounds, std::optional<CellDeferral> defer_cells) {
  WalkOptions walk;
  // Ties between equal cells are settled on their stored bytes, and
  // counters merge their contexts.
  walk.keep_raw_values = stored == StoredBytes::Keep;
  walk.from = bounds.from;
  walk.upto = bounds.upto;
  walk.defer_cells = defer_cells;
  return walk;
}

// The walk's decoding context when it defers cells.
std::shared_ptr<const RowDecodeContext> deferred_context(const GenerationInput& input, const WalkOptions& walk) {
  if (!walk.defer_cells) return nullptr;
  return std::make_shared<const RowDecodeContext>(walk_context(*input.decoder, walk));
}

}  // namespace

std::unique_ptr<PartitionSource> start_generation_producer(GenerationInput input, size_t capacity,
                                                           const TaskLauncher& launch, StoredBytes stored,
                                                           WalkBounds bounds, std::optional<CellDeferral> defer_cells) {
  // The layout lives as long as the decoder; the source keeps both.
  std::shared_ptr<const ColumnLayout> layout(input.decoder, &input.decoder->layout());
  // Twice what the channel holds covers the partitions in flight.
  auto pool = std::make_shared<PartitionPool>(2 * capacity + 2);
  WalkOptions walk = generation_walk(stored, bounds, defer_cells);
  std::shared_ptr<const RowDecodeContext> deferred = deferred_context(input, walk);
  std::string what = defer_cells ? input.reader->path() : std::string();
  return std::make_unique<ProducerSource>(
      std::move(layout),
      [input, pool, walk, bounds = std::move(bounds)](const std::function<bool(Partition&&)>& send) -> Status {
        const WalkOptions& options = walk;
        PartitionAssembler assembler(pool, [&](Partition&& p) -> Status {
          if (bounds.keep && !bounds.keep(p.key)) {
            pool->give(std::move(p));
            return {};
          }
          if (!send(std::move(p))) return fail(Error::invalid_state("merge stopped reading"));
          return {};
        });
        auto walked = walk_partitions(*input.reader, *input.decoder, options, assembler);
        if (!walked) return fail(walked.error());
        return {};
      },
      capacity, launch, std::move(pool), std::move(deferred), std::move(what));
}

std::unique_ptr<PartitionSource> start_generation_reader(GenerationInput input, StoredBytes stored, WalkBounds bounds,
                                                         std::optional<CellDeferral> defer_cells) {
  WalkOptions walk = generation_walk(stored, bounds, defer_cells);
  std::shared_ptr<const RowDecodeContext> deferred = deferred_context(input, walk);
  return std::make_unique<CallerSource>(std::move(input), std::move(walk), std::move(bounds.keep), std::move(deferred));
}

Result<std::uint64_t> merge_generations(const std::vector<GenerationInput>& inputs, const ColumnLayout& layout,
                                        const MergeOptions& options, const std::function<Status(Partition&)>& visit,
                                        const TaskLauncher& launch, GenerationReading reading) {
  std::vector<std::unique_ptr<PartitionSource>> sources;
  sources.reserve(inputs.size());
  const StoredBytes stored = stored_bytes_for(inputs);
  // A compaction hands on what every row holds, so it decodes all of them
  // either way.
  std::vector<std::optional<CellDeferral>> deferrals(inputs.size());
  if (!options.keep_tombstones) deferrals = cell_deferrals_for(inputs);
  const bool on_caller = reading == GenerationReading::Caller;
  for (size_t i = 0; i < inputs.size(); ++i) {
    sources.push_back(on_caller ? start_generation_reader(inputs[i], stored, {}, deferrals[i])
                                : start_generation_producer(inputs[i], kProducerChannelCapacity, launch, stored, {},
                                                            deferrals[i]));
  }
  PartitionMerge merge(std::move(sources), layout, options);
  std::uint64_t partitions = 0;
  for (;;) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> p, merge.next());
    if (!p) break;
    // Nothing left of the partition. A compaction still hands on its
    // deletion: without it, older data of the key in a generation outside
    // the compaction would come back.
    if (!p->static_row && p->unfiltereds.empty() && !p->deletion) continue;
    ++partitions;
    HX_TRY(visit(*p));
    merge.recycle(std::move(*p));
  }
  return partitions;
}

}  // namespace hx
