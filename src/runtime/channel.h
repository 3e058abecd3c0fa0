// A bounded multi-producer channel. Senders block while it is full; the
// receiver can wait with a deadline. Closing either side wakes the other:
// a closed receiver makes send() fail, closed senders make recv() drain the
// queue and then report Closed (and any later send() fail).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/interrupt.h"

namespace hx::runtime {

enum class RecvStatus { Value, Timeout, Closed };

template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Blocks while full. Returns false (and drops the item) once either side
  // has closed the channel: after close_senders() the receiver may already
  // have drained and gone, so the item could never be delivered.
  bool send(T item) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return receiver_closed_ || senders_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_ || senders_closed_) return false;
    queue_.push_back(std::move(item));
    // Woken after the lock is let go: a receiver woken under it (at once,
    // when both share a core) would only block on the lock again, two
    // more context switches for every item.
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Waits for an item; nullopt once the senders closed and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return senders_closed_ || !queue_.empty(); });
    return pop_and_wake(lock);
  }

  // As recv(), on a thread whose caller may stop the call (base/interrupt.h):
  // the wait is cut into slices, between which the caller is asked, and
  // ends with the Interrupted error once it asks; nothing is taken then, and
  // a later receive goes on where this one left off.
  Result<std::optional<T>> recv_interruptible() {
    if (!interrupt_check_installed()) return recv();
    while (true) {
      HX_TRY(check_interrupt());
      std::optional<T> out;
      if (recv_until(std::chrono::steady_clock::now() + kInterruptibleWaitSlice, out) != RecvStatus::Timeout) {
        return out;
      }
    }
  }

  // Waits until `deadline` at most. On Value, `out` holds the item.
  RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& out) {
    std::unique_lock lock(mu_);
    if (!not_empty_.wait_until(lock, deadline, [&] { return senders_closed_ || !queue_.empty(); })) {
      return RecvStatus::Timeout;
    }
    out = pop_and_wake(lock);
    return out ? RecvStatus::Value : RecvStatus::Closed;
  }

  // The producing side is done: the receiver drains what is queued.
  void close_senders() {
    std::lock_guard lock(mu_);
    senders_closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // The receiver is gone: pending and later sends fail.
  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_closed_ = true;
    queue_.clear();
    not_full_.notify_all();
  }

  bool receiver_closed() const {
    std::lock_guard lock(mu_);
    return receiver_closed_;
  }

  size_t capacity() const { return capacity_; }

 private:
  // Takes the next item and lets go of the lock before any sender is woken.
  std::optional<T> pop_and_wake(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> item(std::move(queue_.front()));
    queue_.pop_front();
    // A blocked sender is woken once the queue is down to half, not at
    // every item taken: a sender woken for one free slot fills it and
    // blocks again, a context switch per item. A receiver that waits has
    // emptied the queue, so it has woken the senders on the way down.
    const bool wake = queue_.size() <= capacity_ / 2;
    lock.unlock();
    if (wake) not_full_.notify_one();
    return item;
  }

  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;
  size_t capacity_;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

template <typename T>
std::shared_ptr<Channel<T>> make_channel(size_t capacity) {
  return std::make_shared<Channel<T>>(capacity);
}

}  // namespace hx::runtime
