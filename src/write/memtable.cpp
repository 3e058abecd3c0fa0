#include "write/memtable.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/murmur3.h"
#include "write/mutation_size.h"

namespace hx::write {

MemtableKey memtable_key(Bytes key) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  MemtableKey out;
  if (key.empty()) {
    out.token = kMin;
  } else {
    const std::int64_t t = murmur3_token(key);
    out.token = t == kMin ? kMax : t;
  }
  out.key = std::move(key);
  return out;
}

std::int64_t mutation_min_timestamp(const Mutation& m) {
  std::int64_t out = m.write_timestamp;
  if (m.column_write_timestamps) {
    for (const auto& [_, t] : *m.column_write_timestamps) out = std::min(out, t);
  }
  for (const CellOperation& op : m.operations) {
    if (const auto* e = std::get_if<CellOperation::WriteComplexElement>(&op.op)) out = std::min(out, e->timestamp);
    if (const auto* d = std::get_if<CellOperation::DeleteComplexColumn>(&op.op)) {
      out = std::min(out, d->marked_for_delete_at);
    }
  }
  if (m.partition_deletion) out = std::min(out, m.partition_deletion->marked_for_delete_at);
  if (m.row_tombstone) out = std::min(out, m.row_tombstone->marked_for_delete_at);
  for (const RangeTombstone& rt : m.range_tombstones) out = std::min(out, rt.marked_for_delete_at);
  return out;
}

void Memtable::insert(MemtableKey&& key, Mutation&& mutation) {
  const std::uint64_t estimate = estimate_mutation_size(mutation);
  insert(std::move(key), std::move(mutation), estimate);
}

void Memtable::insert(MemtableKey&& key, Mutation&& mutation, std::uint64_t estimate) {
  const std::int64_t ts = mutation_min_timestamp(mutation);
  min_timestamp_ = min_timestamp_ ? std::min(*min_timestamp_, ts) : ts;
  entries_.emplace_back(std::move(key), std::move(mutation));
  row_count_ = saturating_add(row_count_, 1);
  byte_count_ = saturating_add(byte_count_, estimate);
}

std::vector<Memtable::Partition> Memtable::sorted_partitions() const {
  std::vector<std::size_t> order(entries_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ties keep arrival order: two writes to one partition stay in the order
  // they were acknowledged.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries_[a].key < entries_[b].key; });
  std::vector<Partition> out;
  for (const std::size_t i : order) {
    const Entry& e = entries_[i];
    if (out.empty() || !(*out.back().key == e.key)) out.push_back(Partition{&e.key, {}});
    out.back().mutations.push_back(&e.mutation);
  }
  return out;
}

void Memtable::clear() {
  std::deque<Entry> old;
  old.swap(entries_);
  byte_count_ = 0;
  row_count_ = 0;
  min_timestamp_.reset();
}

}  // namespace hx::write
