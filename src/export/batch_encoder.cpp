/*
 * Passes record batches one at a time from the caller to a pool task that writes them to Parquet.
 * push fills a single slot, run empties it and writes with the mutex released, and drain waits for
 * both the slot and the write. All of them meet in Shared, where one condition variable announces
 * each change and the first error stays for later calls.
 */
#include "export/batch_encoder.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include <arrow/record_batch.h>
#include <arrow/status.h>

#include "merge/generation_producer.h"

namespace hx::exporting::detail {

// Owned jointly by the encoder and the task's guard. Apart from `writer`, which is set before the
// task starts, the fields are used under `mu`.
struct BatchEncoder::Shared {
  std::mutex mu;
  std::condition_variable changed;
  parquet::arrow::FileWriter* writer = nullptr;
  std::shared_ptr<arrow::RecordBatch> queued;
  bool busy = false;     // the task is writing a batch
  bool stopping = false;
  bool ended = false;    // the task has returned (or never ran)
  arrow::Status error;   // the writer's first refusal

  void run() {
    std::unique_lock lock(mu);
    while (true) {
      changed.wait(lock, [&] { return queued != nullptr || stopping; });
      // A queued batch goes before stopping, which is why the destructor empties the slot itself.
      if (queued == nullptr) break;
      std::shared_ptr<arrow::RecordBatch> batch = std::move(queued);
      queued = nullptr;
      busy = true;
      // The slot is free already, so push can queue the next batch while this one is encoded.
      changed.notify_all();
      // After a failure a batch already queued is still taken, but dropped unwritten, so drain
      // does not wait on it.
      const bool write = error.ok();
      lock.unlock();
      arrow::Status written;
      if (write) {
        try {
          written = writer->WriteRecordBatch(*batch);
        } catch (const std::exception& e) {
          // An exception becomes an ordinary error; escaping here, it would skip the lines that
          // clear `busy`.
          written = arrow::Status::UnknownError(e.what());
        }
      }
      // Frees this reference before waiting for the lock, so memory is not held longer than the
      // write.
      batch.reset();
      lock.lock();
      busy = false;
      if (!written.ok() && error.ok()) error = written;
      changed.notify_all();
    }
    ended = true;
    changed.notify_all();
  }
};

namespace {

Error encode_error(const arrow::Status& status) { return Error::io_other("Parquet error: " + status.ToString()); }

}  // namespace

BatchEncoder::BatchEncoder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<BatchEncoder>> BatchEncoder::start(parquet::arrow::FileWriter* writer) {
  auto shared = std::make_shared<Shared>();
  shared->writer = writer;
  // A job dropped without running ends nothing: mark the end on its way
  // out so that the destructor never waits for a task that is not there.
  struct EndGuard {
    std::shared_ptr<Shared> shared;
    ~EndGuard() {
      if (!shared) return;
      std::lock_guard lock(shared->mu);
      shared->ended = true;
      shared->changed.notify_all();
    }
  };
  // Held by pointer so that copies of the job share one guard, and the end is marked when the last
  // of them goes.
  auto guard = std::make_shared<EndGuard>();
  guard->shared = shared;
  HX_TRY(launch_on_blocking_pool([guard] { guard->shared->run(); }));
  return std::unique_ptr<BatchEncoder>(new BatchEncoder(std::move(shared)));
}

BatchEncoder::~BatchEncoder() {
  std::unique_lock lock(shared_->mu);
  shared_->queued = nullptr;
  shared_->stopping = true;
  shared_->changed.notify_all();
  // Also waits out a write in progress, which still uses the writer.
  shared_->changed.wait(lock, [&] { return shared_->ended; });
}

Status BatchEncoder::push(std::shared_ptr<arrow::RecordBatch> batch) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  // An error or an ended task must wake this wait too, or a full slot could block the caller
  // forever.
  s.changed.wait(lock, [&] { return s.queued == nullptr || !s.error.ok() || s.ended; });
  if (!s.error.ok()) return fail(encode_error(s.error));
  if (s.ended) return fail(Error::internal("the Parquet encoding task ended early"));
  s.queued = std::move(batch);
  s.changed.notify_all();
  return {};
}

Status BatchEncoder::drain() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  s.changed.wait(lock, [&] { return (s.queued == nullptr && !s.busy) || s.ended; });
  if (!s.error.ok()) return fail(encode_error(s.error));
  if (s.queued != nullptr) return fail(Error::internal("the Parquet encoding task ended early"));
  return {};
}

}  // namespace hx::exporting::detail
