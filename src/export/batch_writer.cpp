/*
 * Queues record batches for a thread that writes them to Parquet in order, or writes them in the
 * caller when no thread could be started. The queue, the busy flag and the first error are shared
 * under one mutex, and one condition variable serves both sides.
 */
#include "export/batch_writer.h"

#include <system_error>
#include <utility>

#include <arrow/record_batch.h>
#include <parquet/arrow/writer.h>

#include "runtime/thread_name.h"

namespace hx::exporting::detail {

BatchWriter::BatchWriter(parquet::arrow::FileWriter& writer) : writer_(writer) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread every batch is written in place: slower, same file.
  }
}

BatchWriter::~BatchWriter() {
  if (!thread_.joinable()) return;
  {
    // Set under the lock so the thread cannot check its condition, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Status BatchWriter::write(const arrow::RecordBatch& batch) {
  if (auto st = writer_.WriteRecordBatch(batch); !st.ok()) {
    return fail(Error::io_other("Parquet error: " + st.ToString()));
  }
  return {};
}

Status BatchWriter::submit(std::shared_ptr<arrow::RecordBatch> batch) {
  if (!thread_.joinable()) {
    // No lock is needed, as there is no second thread. After the first failure nothing more is
    // written.
    if (status_) status_ = write(*batch);
    return status_;
  }
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !status_ || queue_.size() < kMaxPendingBatches; });
    if (!status_) return status_;  // a copy: every later call fails with it too
    queue_.push_back(std::move(batch));
  }
  changed_.notify_all();
  return {};
}

Status BatchWriter::drain() {
  if (!thread_.joinable()) return status_;
  std::unique_lock lock(mu_);
  // A batch being written has left the queue, so an empty queue alone does not mean it is done.
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  return status_;
}

void BatchWriter::run() {
  runtime::set_current_thread_name("halvex-export");
  std::unique_lock lock(mu_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Stopping goes before queued batches, so callers that want them written must drain first.
    if (stopping_) break;
    std::shared_ptr<arrow::RecordBatch> batch = std::move(queue_.front());
    queue_.pop_front();
    // Once a write has failed, later batches are still taken and dropped, which lets drain finish.
    const bool healthy = status_.has_value();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // a queue slot is free for submit()
    Status written = healthy ? write(*batch) : Status{};
    batch.reset();
    lock.lock();
    if (!written && status_) status_ = std::move(written);
    busy_ = false;
    changed_.notify_all();
  }
  // An abandoned export: the queued batches go unwritten.
  queue_.clear();
}

}  // namespace hx::exporting::detail
