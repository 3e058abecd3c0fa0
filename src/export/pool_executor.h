// An Arrow executor that runs its tasks on one of our worker pools, so that
// the Parquet writer's column encoding uses the export's own threads rather
// than a thread pool of Arrow's. Private to export/.
#pragma once


#include <arrow/util/thread_pool.h>

#include "runtime/worker_pool.h"

namespace hx::exporting::detail {

class PoolExecutor final : public arrow::internal::Executor {
 public:
  // `pool` must outlive the executor.
  explicit PoolExecutor(runtime::WorkerPool& pool) : pool_(pool) {}

  int GetCapacity() override { return static_cast<int>(pool_.size()); }

 protected:
  arrow::Status SpawnReal(arrow::internal::TaskHints hints, arrow::internal::FnOnce<void()> task,
                          arrow::StopToken stop_token, StopCallback&& stop_callback) override;

 private:
  runtime::WorkerPool& pool_;
};

}  // namespace hx::exporting::detail
