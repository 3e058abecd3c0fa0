// The process-wide runtime: a fixed worker pool for tasks and a blocking
// pool for file work, both built on first use and never torn down.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "base/error.h"
#include "runtime/blocking_pool.h"
#include "runtime/worker_pool.h"

namespace hx::runtime {

// Name of every runtime thread (Linux keeps its first 15 characters).
inline constexpr const char* kWorkerThreadName = "halvex-py-worker";
// Overrides the number of worker threads (a whole number, at least 1).
inline constexpr const char* kWorkerThreadsEnv = "HALVEX_WORKER_THREADS";

class Runtime {
 public:
  Runtime(size_t worker_threads, size_t max_blocking_threads = kMaxBlockingThreads);

  WorkerPool& workers() { return workers_; }
  BlockingPool& blocking() { return blocking_; }

  // Runs `fn` on a worker; the future yields its result.
  template <typename F>
  auto spawn(F fn) -> std::future<std::invoke_result_t<F>> {
    return submit(workers_, std::move(fn));
  }
  // Runs `fn` on the blocking pool; the future yields its result.
  template <typename F>
  auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    return submit(blocking_, std::move(fn));
  }

 private:
  template <typename Pool, typename F>
  static auto submit(Pool& pool, F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    pool.post([task] { (*task)(); });
    return fut;
  }

  WorkerPool workers_;
  BlockingPool blocking_;
};

// The worker count: HALVEX_WORKER_THREADS when set, else the cores the
// process may run on (its affinity mask, see base/cpu_count.h).
// A set but invalid value (not a whole number, or 0) is a Configuration error.
Result<size_t> configured_worker_threads();

// A runtime with `worker_threads` workers, or why it cannot start: the
// operating system refusing a thread is its Io error, a count beyond what
// memory allows a Memory error.
Result<std::unique_ptr<Runtime>> make_runtime(size_t worker_threads);

// The process-wide runtime, built on first use under a lock. A failed build
// (invalid worker-count setting) is returned and retried on the next call.
Result<Runtime*> get_runtime();

// Waits for a task's result on the calling thread. Waiting from a runtime
// thread could deadlock the pool, so that is refused.
template <typename T>
Result<T> block_on(std::future<Result<T>> fut);

}  // namespace hx::runtime

#include "runtime/thread_name.h"

namespace hx::runtime {

template <typename T>
Result<T> block_on(std::future<Result<T>> fut) {
  if (on_runtime_thread()) {
    return fail(Error::internal(
        "Cannot start a runtime from within a runtime: this thread is being used to drive asynchronous tasks"));
  }
  return fut.get();
}

}  // namespace hx::runtime
