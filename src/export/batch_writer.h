// Hands converted record batches to the Parquet writer on a thread of its
// own, so that encoding and compressing one batch overlaps pulling and
// converting the next.
//
// At most kMaxPendingBatches batches wait, so what the export holds stays
// bounded by the batch size, not the result. The writer belongs to this
// object's owner; the thread touches it only between submit() and the
// drain() that follows. Private to export/.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <arrow/type_fwd.h>

#include "base/error.h"

namespace parquet::arrow {
class FileWriter;
}

namespace hx::exporting::detail {

// Batches converted but not yet written. Two let the converting thread fill
// one batch while the writer encodes the one before.
inline constexpr std::size_t kMaxPendingBatches = 2;

class BatchWriter {
 public:
  // Starts the thread; when the system refuses one, submit() writes on the
  // calling thread instead.
  explicit BatchWriter(parquet::arrow::FileWriter& writer);
  // Lets the batch being written finish, drops the queued ones, and joins.
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Queues `batch`; blocks while kMaxPendingBatches wait. Fails, queueing
  // nothing, once an earlier write has failed.
  Status submit(std::shared_ptr<arrow::RecordBatch> batch);

  // Waits until every queued batch is written; the first write error.
  Status drain();

 private:
  void run();
  Status write(const arrow::RecordBatch& batch);

  parquet::arrow::FileWriter& writer_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<arrow::RecordBatch>> queue_;
  bool busy_ = false;  // the thread is writing a batch it took off the queue
  bool stopping_ = false;
  Status status_;       // success, or the first write error (later batches are dropped)
  std::thread thread_;  // last: started once the rest is built
};

}  // namespace hx::exporting::detail
