// Threads for blocking file work, started on demand up to a cap; a thread
// idle for the keep-alive period exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace hx::runtime {

// The most threads the blocking pool ever runs at once.
inline constexpr size_t kMaxBlockingThreads = 512;
// How long an idle blocking thread waits for work before it exits.
inline constexpr std::chrono::seconds kBlockingKeepAlive{10};

class BlockingPool {
 public:
  BlockingPool(std::string name, size_t max_threads = kMaxBlockingThreads);
  // Waits for every job and thread to finish.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; starts a thread when none is idle and the cap allows.
  // Throws std::system_error when no thread is running and none can start.
  void post(std::function<void()> job);

  size_t max_threads() const { return max_threads_; }
  size_t live_threads() const;

 private:
  void run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> queue_;
  std::string name_;
  size_t max_threads_;
  size_t live_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace hx::runtime
