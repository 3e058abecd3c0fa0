// A SELECT answered row by row through a bounded channel instead of as one
// result set.
//
// Two routes. A plan that needs no in-memory step (no filter, sort,
// aggregation or computed projection) is read by a task straight from the
// storage engine: a key lookup reads its partitions, anything else the
// table's streamed scan, and rows are checked against the restrictions,
// limited and sent one at a time, so memory stays bounded by the channel
// however large the table. Every other plan runs the whole pipeline first
// and a task then sends its finished rows.
//
// Either way the channel holds at most `buffer_size` rows waiting between
// the task and the consumer, and the task is the result's: dropping the
// result stops it and waits for it to end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "query/result.h"
#include "query/select_executor.h"
#include "query/select_plan.h"

namespace hx::query {

namespace stream_detail {
struct StreamState;
}

enum class StreamRoute : std::uint8_t {
  // Read from storage row by row; the plan's limits applied as rows pass.
  Lookup,
  // The finished pipeline's rows sent one by one.
  Producer,
};

// The route a plan streams on: Lookup when it has a FROM table, selects `*`
// or plain columns (no DISTINCT, no WRITETIME or TTL), has no Filter, Sort
// or Aggregate step, and its projection names exactly the scanned columns.
StreamRoute stream_route(const SelectPlan& plan);

// What reads a stream's rows, named where a statement that is no SELECT is
// refused a stream: a stream of execute_streaming, or export_parquet's.
enum class StreamReader : std::uint8_t { Stream, ParquetExport };

// One streamed SELECT. The descriptive fields are those of the finished
// result set on the producer route; on the lookup route only `columns` is
// known up front (total_rows and plan_type absent, access path Unknown).
// No route knows `expected_total`.
class StreamingQueryResult {
 public:
  std::optional<std::uint64_t> total_rows;
  std::vector<ResultColumn> columns;
  std::optional<std::string> plan_type;
  std::vector<std::string> access_path_names;
  AccessPath access_path = AccessPath::Unknown;
  std::optional<std::uint64_t> expected_total;

  explicit StreamingQueryResult(std::shared_ptr<stream_detail::StreamState> state);
  StreamingQueryResult(StreamingQueryResult&& other) noexcept;
  StreamingQueryResult& operator=(StreamingQueryResult&& other) noexcept;
  StreamingQueryResult(const StreamingQueryResult&) = delete;
  StreamingQueryResult& operator=(const StreamingQueryResult&) = delete;
  // Stops the task (its next send fails, and it checks between rows it
  // skips) and waits until it has ended, so no thread outlives the result.
  ~StreamingQueryResult();

  // Blocks for the next item: a row, nullopt at the end (and on every call
  // after it), or the error that ended the stream, delivered after every
  // row sent before it. One caller at a time; concurrent callers queue.
  // A caller that stops the wait (base/interrupt.h) gets the Interrupted
  // error and the stream stays as it was: the next call goes on. The same
  // holds for next_batch().
  Result<std::optional<ResultRow>> next();

  // As next(), for the rows at hand at once: appends at least one row to
  // `out` and returns true, or returns false at the end. A consumer that
  // works rows in batches takes one lock per batch, not per row.
  Result<bool> next_batch(std::vector<ResultRow>& out);
  // As next_batch(), but never waits: nullopt when no row is at hand now (or
  // another caller holds the stream), so a caller holding a lock other
  // threads want can take what is ready before it lets that lock go.
  Result<std::optional<bool>> try_next_batch(std::vector<ResultRow>& out);

  // Rows handed out by next() so far; never waits for next().
  std::uint64_t rows_received() const;

 private:
  void stop();

  std::shared_ptr<stream_detail::StreamState> state_;
};

// Streaming tasks of this process that have started and not yet ended. A
// dropped result has waited for its task, so its task is not among them.
std::uint64_t running_stream_tasks();

// Starts streaming `plan` through `executor`. A `buffer_size` of 0 is
// refused. Failures found before any row is sent (the producer route's
// whole run, the lookup route's table and schema checks) fail the call;
// a read that fails later ends the stream with its error. `chunk_size` is
// accepted for the callers' sake and changes nothing.
Result<StreamingQueryResult> execute_streaming(std::shared_ptr<const SelectExecutor> executor,
                                               std::shared_ptr<const SelectPlan> plan, std::uint64_t buffer_size,
                                               std::uint64_t chunk_size);

}  // namespace hx::query
