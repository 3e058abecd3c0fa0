#include "query/select_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <variant>

#include "engine/table_reads.h"
#include "engine/table_scans.h"
#include "merge/generation_producer.h"
#include "os/map_guard.h"
#include "query/key_lookup.h"
#include "query/parallel_scan.h"
#include "query/projection.h"
#include "query/select_fetch.h"
#include "query/token_range.h"
#include "runtime/channel.h"

namespace hx::query {

namespace stream_detail {

// Rows travel in batches: one hand-off (a lock and a wake-up on each side)
// per row cost more than assembling the row. A batch holds at most a
// quarter of the buffer, so the task still reads ahead while the consumer
// works through what it has.
constexpr size_t kMaxBatchRows = 64;

using RowBatch = std::vector<ResultRow>;
using StreamItem = std::variant<RowBatch, Error>;

inline size_t batch_rows(size_t capacity) { return std::clamp<size_t>(capacity / 4, 1, kMaxBatchRows); }

// What the task and the result share. The channel is the only path for
// rows; the flags let either side learn that the other is gone. The
// channel's batches together never hold more than `capacity` rows.
struct StreamState {
  explicit StreamState(size_t capacity)
      : batch_size(batch_rows(capacity)),
        channel(runtime::make_channel<StreamItem>(std::max<size_t>(1, capacity / batch_size))) {}

  size_t batch_size;
  std::shared_ptr<runtime::Channel<StreamItem>> channel;
  // Set when the result goes: the task stops at its next row, sent or not.
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint64_t> rows_received{0};

  // One consumer at a time; `over` once the end or an error was handed out.
  std::mutex next_mutex;
  bool over = false;
  // The batch next() hands rows out of.
  RowBatch ready;
  size_t ready_pos = 0;

  // The task's end, waited for by the result's destructor.
  std::mutex end_mutex;
  std::condition_variable end_cv;
  bool task_over = false;

  void end_task() {
    channel->close_senders();
    std::lock_guard lock(end_mutex);
    task_over = true;
    end_cv.notify_all();
  }
  void wait_task() {
    std::unique_lock lock(end_mutex);
    end_cv.wait(lock, [&] { return task_over; });
  }
};

}  // namespace stream_detail

namespace {

std::atomic<std::uint64_t> g_running_tasks{0};

using stream_detail::RowBatch;
using stream_detail::StreamItem;
using stream_detail::StreamState;

// Marks the task over however its job goes: run to the end, or dropped by
// the pool unrun. Without it a result whose task never ran would wait for
// it forever.
struct TaskEnd {
  explicit TaskEnd(std::shared_ptr<StreamState> s) : state(std::move(s)) { g_running_tasks.fetch_add(1); }
  TaskEnd(const TaskEnd&) = delete;
  TaskEnd& operator=(const TaskEnd&) = delete;
  ~TaskEnd() {
    g_running_tasks.fetch_sub(1);
    state->end_task();
  }
  std::shared_ptr<StreamState> state;
};

// The sending side as the tasks see it.
class Sender {
 public:
  explicit Sender(StreamState& state) : state_(state) {}
  // False once the consumer is gone: the task stops.
  bool send(ResultRow row) {
    if (stopped()) return false;
    pending_.push_back(std::move(row));
    return pending_.size() < state_.batch_size || flush();
  }
  // Hands on the rows of a batch not full yet; the task's end does it.
  bool flush() {
    if (pending_.empty()) return !stopped();
    RowBatch batch = std::move(pending_);
    pending_ = RowBatch();
    pending_.reserve(state_.batch_size);
    return !stopped() && state_.channel->send(StreamItem(std::move(batch)));
  }
  // After the rows sent before it.
  void send_error(Error error) {
    (void)flush();
    (void)state_.channel->send(StreamItem(std::move(error)));
  }
  bool stopped() const { return state_.cancelled.load(std::memory_order_relaxed); }

 private:
  StreamState& state_;
  RowBatch pending_;
};

// Runs `work` on the blocking pool: the task waits on the channel and on
// reads, which is blocking work. An exception (an allocation that failed)
// ends the stream with an error rather than leaving it open.
Status launch(const std::shared_ptr<StreamState>& state, std::function<Status(Sender&)> work) {
  auto end = std::make_shared<TaskEnd>(state);
  return launch_on_blocking_pool([end, work = std::move(work)]() mutable {
    Sender sender(*end->state);
    Status done;
    try {
      done = work(sender);
    } catch (const std::exception& e) {
      done = fail(Error::internal(fmt::format("streamed SELECT task: {}", e.what())));
    }
    if (done) {
      (void)sender.flush();
    } else {
      sender.send_error(std::move(done.error()));
    }
    // Releases what the task read from before the stream is marked over.
    work = nullptr;
    end.reset();
  });
}

// The plan's limits, applied to rows one at a time as they pass the
// restrictions. Rows of one partition arrive together on every read, so a
// change of partition key starts a new per-partition count.
class RowLimits {
 public:
  explicit RowLimits(const std::vector<SelectPlanStep>& steps) {
    for (const SelectPlanStep& step : steps) {
      if (const auto* limit = std::get_if<LimitStep>(&step); limit != nullptr && !limit_seen_) {
        limit_seen_ = true;
        limit_ = limit->limit;
        offset_ = limit->offset.value_or(0);
      }
      if (const auto* ppl = std::get_if<PerPartitionLimitStep>(&step); ppl != nullptr && !per_partition_) {
        per_partition_ = ppl->limit;
      }
    }
  }

  bool exhausted() const { return limit_ && sent_ >= *limit_; }

  // Whether the row is sent; counts it against the limits it passes.
  bool admit(const ResultRow& row) {
    if (per_partition_) {
      if (!current_ || *current_ != row.partition_key) {
        current_ = row.partition_key;
        in_partition_ = 0;
      }
      if (in_partition_ >= *per_partition_) return false;
      ++in_partition_;
    }
    if (offset_ > 0) {
      --offset_;
      return false;
    }
    return true;
  }

  void sent() { ++sent_; }

 private:
  bool limit_seen_ = false;
  std::optional<std::uint64_t> limit_;
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> per_partition_;
  std::optional<PartitionKeyRef> current_;
  std::uint64_t in_partition_ = 0;
  std::uint64_t sent_ = 0;
};

// Everything the lookup task reads from, owned by it.
struct LookupRead {
  TableReadSet set;
  std::shared_ptr<const ColumnLayout> layout;
  std::vector<SelectPlanStep> steps;
  ReadOptions options;
  size_t capacity = 1;
  // Threads a full scan may split over.
  size_t ways = 1;
};

enum class Flow { Continue, Stop };

Flow offer(ResultRow row, RowLimits& limits, Sender& out) {
  if (out.stopped()) return Flow::Stop;
  if (!limits.admit(row)) return Flow::Continue;
  if (!out.send(std::move(row))) return Flow::Stop;
  limits.sent();
  return limits.exhausted() ? Flow::Stop : Flow::Continue;
}

Result<Flow> stream_scan_step(const LookupRead& read, const ScanStep& scan, RowLimits& limits, Sender& out) {
  const TableSchema& schema = *read.set.schema;
  const PartitionKeyLookup lookup = lookup_partitions(scan.restrictions, &schema);
  const TokenSelection tokens(scan.restrictions, scan.keys_named, &schema);
  if (!std::holds_alternative<NoLookup>(lookup) || tokens.keys().names_keys()) {
    // The partitions = and IN name (at most kMaxLookupKeys looked up, or
    // more found by a scan), read whole and ordered as a run of the
    // pipeline orders them: by their keys.
    SelectRunState state;
    HX_ASSIGN_OR_RETURN(std::vector<ResultRow> rows, fetch_rows(read.set, scan, std::nullopt, read.options, state));
    for (ResultRow& row : rows) {
      if (offer(std::move(row), limits, out) == Flow::Stop) return Flow::Stop;
    }
    return Flow::Continue;
  }

  const std::optional<TokenBounds> bounds = tokens.scan_bounds();
  const QueriedColumns* queried = scan.queried ? &*scan.queried : nullptr;
  std::vector<std::optional<TokenBounds>> ranges = scan_ranges(read.set, bounds, read.ways);
  if (ranges.size() > 1) {
    // Rows are built and checked on the scan's readers, by token range on
    // as many threads as the read may use, and come back in scan order.
    auto assembler = std::make_shared<const RowAssembler>(schema, *read.layout, scan.columns, false, nullptr,
                                                          queried, read.options.now);
    HX_ASSIGN_OR_RETURN(std::unique_ptr<RowScan> rows_scan,
                        RowScan::start(read.set, read.layout, std::move(assembler), scan.restrictions, tokens,
                                       std::move(ranges), read.options));
    std::vector<ResultRow> rows;
    while (!out.stopped()) {
      rows.clear();
      HX_ASSIGN_OR_RETURN(const bool more, rows_scan->next(rows));
      if (!more) return Flow::Continue;
      for (ResultRow& row : rows) {
        if (offer(std::move(row), limits, out) == Flow::Stop) return Flow::Stop;
      }
    }
    return Flow::Stop;
  }

  ScanRequest request;
  request.tokens = bounds;
  const RowAssembler assembler(schema, *read.layout, scan.columns, false, nullptr, queried, read.options.now);
  std::vector<ResultRow> rows;
  // One range is read on this thread: the rows are made as each partition
  // is assembled, while it is still in that core's cache; the row channel
  // is what lets the scan run ahead of the consumer. The partition's values
  // move into the rows, and the scan decodes later partitions into what is
  // left of it rather than into fresh allocations.
  bool stopped = false;
  const Status scanned = visit_scan(read.set, *read.layout, request, read.options, [&](Partition& partition) -> Status {
    rows.clear();
    assembler.append(partition, rows);
    for (ResultRow& row : rows) {
      if (!restrictions_match(row, scan.restrictions, tokens)) continue;
      if (offer(std::move(row), limits, out) == Flow::Stop) {
        stopped = true;
        return fail(Error::invalid_state("the stream has all the rows it takes"));
      }
    }
    if (out.stopped()) {
      stopped = true;
      return fail(Error::invalid_state("the stream was closed"));
    }
    return {};
  });
  if (stopped) return Flow::Stop;
  if (!scanned) return fail(scanned.error());
  return out.stopped() ? Flow::Stop : Flow::Continue;
}

Status stream_lookup(const LookupRead& read, Sender& out) {
  RowLimits limits(read.steps);
  if (limits.exhausted()) return {};
  for (const SelectPlanStep& step : read.steps) {
    const auto* scan = std::get_if<ScanStep>(&step);
    if (scan == nullptr) continue;
    HX_ASSIGN_OR_RETURN(Flow flow, stream_scan_step(read, *scan, limits, out));
    if (flow == Flow::Stop) break;
  }
  return {};
}

bool is_lookup_item(const cql::SelectExpression& item) { return std::holds_alternative<cql::ColumnRef>(item.node); }

Result<StreamingQueryResult> start_producer(const SelectExecutor& executor, const SelectPlan& plan, size_t capacity) {
  HX_ASSIGN_OR_RETURN(ResultSet result, executor.run(plan));
  auto state = std::make_shared<StreamState>(capacity);
  auto rows = std::make_shared<std::vector<ResultRow>>(std::move(result.rows));
  HX_TRY(launch(state, [rows](Sender& out) -> Status {
    for (ResultRow& row : *rows) {
      if (!out.send(std::move(row))) break;
    }
    return {};
  }));
  StreamingQueryResult stream(std::move(state));
  stream.total_rows = result.total_rows;
  stream.columns = std::move(result.columns);
  stream.plan_type = std::move(result.plan_type);
  stream.access_path_names = std::move(result.access_path_names);
  stream.access_path = result.access_path;
  return stream;
}

Result<StreamingQueryResult> start_lookup(const SelectExecutor& executor, const SelectPlan& plan, size_t capacity) {
  HX_ASSIGN_OR_RETURN(TableReadSet set, executor.open_table(plan));
  const TableSchema* schema = set.schema.get();
  std::vector<ResultColumn> columns = project_columns(plan.statement, schema);
  for (const SelectPlanStep& step : plan.steps) {
    if (const auto* scan = std::get_if<ScanStep>(&step)) HX_TRY(check_token_restriction(scan->restrictions, schema));
  }
  if (schema == nullptr) return fail(Error::query_execution("No schema for table " + set.table_key));
  auto read = std::make_shared<LookupRead>();
  HX_ASSIGN_OR_RETURN(read->layout, table_layout(set));
  read->set = std::move(set);
  read->steps = plan.steps;
  read->options.now = executor.clock().now_seconds();
  read->capacity = capacity;
  read->ways = executor.scan_ways(read->set);

  auto state = std::make_shared<StreamState>(capacity);
  HX_TRY(launch(state, [read](Sender& out) { return stream_lookup(*read, out); }));
  StreamingQueryResult stream(std::move(state));
  stream.columns = std::move(columns);
  return stream;
}

}  // namespace

std::uint64_t running_stream_tasks() { return g_running_tasks.load(); }

StreamRoute stream_route(const SelectPlan& plan) {
  const cql::SelectStatement& statement = plan.statement;
  if (statement.from.name.empty()) return StreamRoute::Producer;
  if (statement.json) return StreamRoute::Producer;
  if (std::holds_alternative<cql::SelectList::DistinctColumns>(statement.columns.list)) return StreamRoute::Producer;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) {
    if (!std::all_of(list->items.begin(), list->items.end(), is_lookup_item)) return StreamRoute::Producer;
  }
  std::set<std::string> scanned;
  for (const SelectPlanStep& step : plan.steps) {
    if (const auto* scan = std::get_if<ScanStep>(&step)) scanned.insert(scan->columns.begin(), scan->columns.end());
  }
  for (const SelectPlanStep& step : plan.steps) {
    if (std::holds_alternative<FilterStep>(step) || std::holds_alternative<SortStep>(step) ||
        std::holds_alternative<AggregateStep>(step)) {
      return StreamRoute::Producer;
    }
    if (const auto* project = std::get_if<ProjectStep>(&step)) {
      if (project->distinct) return StreamRoute::Producer;
      std::set<std::string> projected;
      for (const cql::SelectExpression& item : project->items) {
        const auto* column = std::get_if<cql::ColumnRef>(&item.node);
        if (column == nullptr) return StreamRoute::Producer;
        projected.insert(column->column);
      }
      if (projected != scanned) return StreamRoute::Producer;
    }
  }
  return StreamRoute::Lookup;
}

StreamingQueryResult::StreamingQueryResult(std::shared_ptr<stream_detail::StreamState> state)
    : state_(std::move(state)) {}

StreamingQueryResult::StreamingQueryResult(StreamingQueryResult&& other) noexcept = default;

StreamingQueryResult& StreamingQueryResult::operator=(StreamingQueryResult&& other) noexcept {
  if (this != &other) {
    stop();
    total_rows = std::move(other.total_rows);
    columns = std::move(other.columns);
    plan_type = std::move(other.plan_type);
    access_path_names = std::move(other.access_path_names);
    access_path = other.access_path;
    expected_total = std::move(other.expected_total);
    state_ = std::move(other.state_);
  }
  return *this;
}

StreamingQueryResult::~StreamingQueryResult() { stop(); }

void StreamingQueryResult::stop() {
  if (!state_) return;
  state_->cancelled.store(true, std::memory_order_relaxed);
  state_->channel->close_receiver();
  state_->wait_task();
  state_.reset();
}

Result<std::optional<ResultRow>> StreamingQueryResult::next() {
  if (!state_) return std::optional<ResultRow>{};
  std::lock_guard lock(state_->next_mutex);
  if (state_->over) return std::optional<ResultRow>{};
  while (state_->ready_pos >= state_->ready.size()) {
    guard_reads_from_here();
    // A stop asked by the caller leaves the stream as it was.
    HX_ASSIGN_OR_RETURN(std::optional<StreamItem> item, state_->channel->recv_interruptible());
    if (!item) {
      state_->over = true;
      return std::optional<ResultRow>{};
    }
    if (auto* error = std::get_if<Error>(&*item)) {
      state_->over = true;
      return fail(std::move(*error));
    }
    state_->ready = std::move(std::get<stream_detail::RowBatch>(*item));
    state_->ready_pos = 0;
  }
  state_->rows_received.fetch_add(1, std::memory_order_relaxed);
  return std::optional<ResultRow>(std::move(state_->ready[state_->ready_pos++]));
}

namespace {

// Moves the rows at hand into `out`, taking the next batch from the channel
// when none is left: waiting for it, or, without `wait`, only if it is there
// already (nullopt when it is not). False at the end. The caller holds the
// stream's next_mutex.
Result<std::optional<bool>> take_batch(stream_detail::StreamState& state, std::vector<ResultRow>& out, bool wait) {
  if (state.over) return std::optional<bool>(false);
  while (state.ready_pos >= state.ready.size()) {
    // The task reads on once a batch is taken: whatever SIGBUS handler was
    // installed since the stream started, its reads of mapped files stay
    // covered.
    guard_reads_from_here();
    std::optional<StreamItem> item;
    if (wait) {
      // A stop asked by the caller leaves the stream as it was: the next
      // call goes on with the rows it would have taken.
      HX_ASSIGN_OR_RETURN(item, state.channel->recv_interruptible());
    } else if (state.channel->recv_until(std::chrono::steady_clock::now(), item) == runtime::RecvStatus::Timeout) {
      return std::optional<bool>();  // a deadline of now: nothing at hand yet
    }
    if (!item) {
      state.over = true;
      return std::optional<bool>(false);
    }
    if (auto* error = std::get_if<Error>(&*item)) {
      state.over = true;
      return fail(std::move(*error));
    }
    state.ready = std::move(std::get<stream_detail::RowBatch>(*item));
    state.ready_pos = 0;
  }
  const size_t taken = state.ready.size() - state.ready_pos;
  out.insert(out.end(), std::make_move_iterator(state.ready.begin() + static_cast<std::ptrdiff_t>(state.ready_pos)),
             std::make_move_iterator(state.ready.end()));
  state.ready.clear();
  state.ready_pos = 0;
  state.rows_received.fetch_add(taken, std::memory_order_relaxed);
  return std::optional<bool>(true);
}

}  // namespace

Result<bool> StreamingQueryResult::next_batch(std::vector<ResultRow>& out) {
  if (!state_) return false;
  std::lock_guard lock(state_->next_mutex);
  HX_ASSIGN_OR_RETURN(const std::optional<bool> more, take_batch(*state_, out, /*wait=*/true));
  return more.value_or(false);
}

Result<std::optional<bool>> StreamingQueryResult::try_next_batch(std::vector<ResultRow>& out) {
  if (!state_) return std::optional<bool>(false);
  std::unique_lock lock(state_->next_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::optional<bool>();
  return take_batch(*state_, out, /*wait=*/false);
}

std::uint64_t StreamingQueryResult::rows_received() const {
  return state_ ? state_->rows_received.load(std::memory_order_relaxed) : 0;
}

Result<StreamingQueryResult> execute_streaming(std::shared_ptr<const SelectExecutor> executor,
                                               std::shared_ptr<const SelectPlan> plan, std::uint64_t buffer_size,
                                               std::uint64_t chunk_size) {
  (void)chunk_size;
  if (executor == nullptr || plan == nullptr) {
    return fail(Error::query_execution("Streaming execution needs an executor and a plan"));
  }
  if (buffer_size == 0) {
    return fail(Error::query_execution("Streaming buffer size must be at least 1 row"));
  }
  const auto capacity = static_cast<size_t>(buffer_size);
  if (stream_route(*plan) == StreamRoute::Producer) return start_producer(*executor, *plan, capacity);
  return start_lookup(*executor, *plan, capacity);
}

}  // namespace hx::query
