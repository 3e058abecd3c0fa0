// The write engine of a writable database behind the lock every write
// operation holds, served in arrival order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "write/write_engine.h"

namespace hx::api {

// A mutex that serves its waiters in arrival order (a ticket lock), so a
// writer that keeps writing cannot starve another thread's write.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// Shared so that an operation in flight keeps the engine alive until the
// database's close() lets it go.
struct WriteSlot {
  FifoMutex mutex;
  // Used under `mutex`; none once the database is closed.
  std::unique_ptr<write::WriteEngine> engine;
};

}  // namespace hx::api
