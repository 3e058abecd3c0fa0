#include "export/pool_executor.h"

#include <memory>
#include <utility>


namespace hx::exporting::detail {

arrow::Status PoolExecutor::SpawnReal(arrow::internal::TaskHints, arrow::internal::FnOnce<void()> task,
                                      arrow::StopToken stop_token, StopCallback&& stop_callback) {
  // The pool takes copyable jobs; the task and its callback are move-only.
  // A job dropped unrun still finishes its future through the callback, or
  // the writer would wait for it forever.
  struct Job {
    arrow::internal::FnOnce<void()> task;
    arrow::StopToken stop_token;
    StopCallback stop_callback;
    bool ran = false;

    void stop(const arrow::Status& why) {
      ran = true;
      if (stop_callback) std::move(stop_callback)(why);
    }
    ~Job() {
      if (!ran) stop(arrow::Status::Cancelled("the encoding task was dropped unrun"));
    }
  };
  auto job = std::make_shared<Job>(std::move(task), std::move(stop_token), std::move(stop_callback));
  pool_.post([job] {
    if (const arrow::Status stopped = job->stop_token.Poll(); !stopped.ok()) return job->stop(stopped);
    job->ran = true;
    std::move(job->task)();
  });
  return arrow::Status::OK();
}

}  // namespace hx::exporting::detail
