/*
 * Builds the shared runtime lazily. The first get_runtime() call takes the worker count from the
 * environment or the usable cores, starts the workers through make_runtime(), which turns startup
 * exceptions into error results, and publishes the pointer; later calls return it without locking.
 */
#include "runtime/runtime.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/cpu_count.h"

namespace hx::runtime {

Runtime::Runtime(size_t worker_threads, size_t max_blocking_threads)
    : workers_(worker_threads, kWorkerThreadName), blocking_(kWorkerThreadName, max_blocking_threads) {}

Result<size_t> configured_worker_threads() {
  if (const char* env = std::getenv(kWorkerThreadsEnv)) {
    // Digits only (an optional "+" ahead): strtoull alone would skip blanks
    // and wrap a negative number around to an enormous thread count.
    const char* digits = env[0] == '+' ? env + 1 : env;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    const unsigned long long n = std::strtoull(digits, &end, 10);
    // "8x" fails because end stops at the x, "+-4" because its second character is no digit.
    if (digits[0] < '0' || digits[0] > '9' || *end != '\0' || errno != 0 || n == 0) {
      return fail(Error::configuration(
          fmt::format("{} must be a whole number greater than 0, got '{}'", kWorkerThreadsEnv, env)));
    }
    return static_cast<size_t>(n);
  }
  return usable_cores();
}

Result<std::unique_ptr<Runtime>> make_runtime(size_t worker_threads) {
  try {
    return std::make_unique<Runtime>(worker_threads);
  } catch (const std::system_error& e) {
    return fail(Error::io_errno(e.code().value()));
  } catch (const std::bad_alloc&) {
    return fail(Error::memory(fmt::format("cannot start a runtime with {} worker threads", worker_threads)));
  } catch (const std::length_error&) {
    // WorkerPool reserves its thread vector up front, and reserve() throws this for a count above
    // max_size().
    return fail(Error::memory(fmt::format("cannot start a runtime with {} worker threads", worker_threads)));
  }
}

Result<Runtime*> get_runtime() {
  static std::mutex creation_lock;
  static std::atomic<Runtime*> cell{nullptr};
  if (Runtime* rt = cell.load(std::memory_order_acquire)) return rt;
  std::lock_guard lock(creation_lock);
  // Another thread may have finished building while this one waited for the lock.
  if (Runtime* rt = cell.load(std::memory_order_acquire)) return rt;
  HX_ASSIGN_OR_RETURN(const size_t workers, configured_worker_threads());
  HX_ASSIGN_OR_RETURN(std::unique_ptr<Runtime> built, make_runtime(workers));
  // Never destroyed: the runtime lives until the process ends.
  Runtime* rt = built.release();
  // Pairs with the acquire loads, so a caller that skips the lock sees a fully constructed
  // Runtime.
  cell.store(rt, std::memory_order_release);
  return rt;
}

}  // namespace hx::runtime
