// A bounded map from query text to planned work, shared by concurrent
// queries. Keys are the text exactly as passed: two texts that differ in
// white space or letter case are two entries.
//
// Lookups take one shard's read lock; insertions are serialised by a lock
// of their own, so the entry count never exceeds the capacity, and each
// takes the write lock of one shard at a time. No lock is held while the
// caller uses what it found: a hit hands out a copy of the value (for a
// shared plan, a reference).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hx::query {

template <typename Value>
class PlanCache {
 public:
  // Never evicts.
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

  // A capacity of 0 stores nothing: every lookup misses.
  explicit PlanCache(std::uint64_t capacity) : capacity_(capacity) {}

  std::optional<Value> find(std::string_view text) const {
    const Shard& shard = shard_of(text);
    std::shared_lock lock(shard.mutex);
    const auto it = shard.entries.find(text);
    if (it == shard.entries.end()) return std::nullopt;
    return it->second.value;
  }

  // Stores `value` under `text`. When the cache is full and the text is
  // new, the entry stored first goes: hits do not renew an entry, so a plan
  // used often is planned again once it is the oldest. A text already
  // present gets the new value in its old place in that order.
  void insert(std::string_view text, Value value) { store(text, std::move(value), true); }

  // Stores `value` under `text` unless the text is present already; returns
  // the value the cache holds for the text afterwards (`value` itself when
  // nothing is stored).
  Value insert_or_get(std::string_view text, Value value) { return store(text, std::move(value), false); }

  std::size_t size() const {
    std::lock_guard insert_lock(insert_mutex_);
    return size_;
  }

  bool contains(std::string_view text) const { return find(text).has_value(); }

 private:
  // Enough shards that queries on different texts rarely meet on one lock.
  static constexpr std::size_t kShards = 16;

  struct Entry {
    Value value;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries;
  };

  const Shard& shard_of(std::string_view text) const { return shards_[TextHash{}(text) % kShards]; }
  Shard& shard_of(std::string_view text) { return shards_[TextHash{}(text) % kShards]; }

  Value store(std::string_view text, Value value, bool replace) {
    if (capacity_ == 0) return value;
    std::lock_guard insert_lock(insert_mutex_);
    Shard& target = shard_of(text);
    {
      std::unique_lock lock(target.mutex);
      if (auto it = target.entries.find(text); it != target.entries.end()) {
        if (replace) it->second.value = std::move(value);
        return it->second.value;
      }
    }
    if (capacity_ != kUnbounded && order_.size() >= capacity_) evict_oldest();
    std::unique_lock lock(target.mutex);
    const auto stored = target.entries.emplace(std::string(text), Entry{value}).first;
    // The order views the entry's own key: map nodes never move.
    if (capacity_ != kUnbounded) order_.emplace_back(stored->first);
    ++size_;
    return value;
  }

  // Called with the insertion lock held, so no entry appears meanwhile.
  void evict_oldest() {
    if (order_.empty()) return;
    const std::string_view oldest = order_.front();
    order_.pop_front();
    Shard& shard = shard_of(oldest);
    std::unique_lock lock(shard.mutex);
    // Erased through the iterator: `oldest` views the key being erased.
    if (const auto it = shard.entries.find(oldest); it != shard.entries.end()) {
      shard.entries.erase(it);
      --size_;
    }
  }

  const std::uint64_t capacity_;
  mutable std::mutex insert_mutex_;
  // The keys in the order they were first stored (not kept when nothing is
  // evicted), each a view of its entry's key, and the entry count; guarded
  // by insert_mutex_.
  std::deque<std::string_view> order_;
  std::size_t size_ = 0;
  std::array<Shard, kShards> shards_;
};

}  // namespace hx::query
