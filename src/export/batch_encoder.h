// Encodes record batches into a Parquet file writer on a thread of its own.
// Encoding (dictionaries, pages, compression) is most of an export's work;
// run beside the conversion of the next batch, it no longer waits for it.
// Private to export/.
#pragma once

#include <memory>

#include <arrow/type_fwd.h>
#include <parquet/arrow/writer.h>

#include "base/error.h"

namespace hx::exporting::detail {

class BatchEncoder {
 public:
  // Starts the encoding task over `writer`, which must outlive this.
  static Result<std::unique_ptr<BatchEncoder>> start(parquet::arrow::FileWriter* writer);

  BatchEncoder(const BatchEncoder&) = delete;
  BatchEncoder& operator=(const BatchEncoder&) = delete;
  // Drops a batch still waiting and waits for the task to end, so that the
  // writer is free to go.
  ~BatchEncoder();

  // Queues the batch once the one before it has been taken; at most one
  // batch waits, so memory holds two batches at most. Fails with the
  // writer's first refusal, and from then on.
  Status push(std::shared_ptr<arrow::RecordBatch> batch);

  // Waits until every queued batch is in the writer; the first refusal.
  Status drain();

  struct Shared;

 private:
  explicit BatchEncoder(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace hx::exporting::detail
