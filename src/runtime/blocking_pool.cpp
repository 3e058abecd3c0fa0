#include "runtime/blocking_pool.h"

#include <thread>

#include "runtime/thread_name.h"

namespace hx::runtime {

BlockingPool::BlockingPool(std::string name, size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  exited_.wait(lock, [&] { return live_ == 0; });
}

size_t BlockingPool::live_threads() const {
  std::lock_guard lock(mu_);
  return live_;
}

void BlockingPool::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size() || live_ >= max_threads_) {
    cv_.notify_one();
    return;
  }
  ++live_;
  try {
    // Detached: the destructor waits for live_ to reach zero instead.
    std::thread([this] { run(); }).detach();
  } catch (...) {
    // No thread was started: give the slot back, and take the job back too
    // when no thread is left to run it, so the caller learns it never ran.
    --live_;
    if (live_ == 0) queue_.pop_back();
    throw;
  }
}

void BlockingPool::run() {
  set_current_thread_name(name_);
  mark_runtime_thread();
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woke = cv_.wait_for(lock, kBlockingKeepAlive, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woke) break;  // idle past the keep-alive
  }
  --live_;
  exited_.notify_all();
}

}  // namespace hx::runtime
