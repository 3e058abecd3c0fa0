#include "write/memtable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/murmur3.h"
#include "mutation/wal_payload.h"
#include "write/mutation_size.h"

namespace hx::write {
namespace {

// The blocks rows are copied into; a row of more than a quarter of one gets
// a block of its own, so no block is left mostly empty.
constexpr std::size_t kBlockBytes = 1u << 20;
constexpr std::size_t kOwnBlockBytes = kBlockBytes / 4;

}  // namespace

std::int64_t memtable_token(std::span<const std::uint8_t> key) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (key.empty()) return kMin;
  const std::int64_t t = murmur3_token(key);
  return t == kMin ? kMax : t;
}

MemtableKey memtable_key(Bytes key) {
  MemtableKey out;
  out.token = memtable_token(key);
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

std::uint8_t* Memtable::allocate(std::size_t n) {
  if (n >= kOwnBlockBytes) {
    // Kept in front of the current block, which stays the last one.
    auto own = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    std::uint8_t* p = own.get();
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    return p;
  }
  if (blocks_.empty() || block_size_ - block_used_ < n) {
    blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes));
    block_size_ = kBlockBytes;
    block_used_ = 0;
  }
  std::uint8_t* p = blocks_.back().get() + block_used_;
  block_used_ += n;
  return p;
}

void Memtable::count(std::uint64_t estimate, std::int64_t min_timestamp) {
  min_timestamp_ = min_timestamp_ ? std::min(*min_timestamp_, min_timestamp) : min_timestamp;
  row_count_ = saturating_add(row_count_, 1);
  byte_count_ = saturating_add(byte_count_, estimate);
}

void Memtable::insert(MemtableKey&& key, Mutation&& mutation) {
  const std::uint64_t estimate = estimate_mutation_size(mutation);
  insert(std::move(key), std::move(mutation), estimate);
}

void Memtable::insert(MemtableKey&& key, Mutation&& mutation, std::uint64_t estimate) {
  const std::int64_t ts = mutation_min_timestamp(mutation);
  if (key.key.size() < kKept) {
    if (auto record = encode_wal_record(mutation); record && record->size() < kKept) {
      insert_record(key.token, key.key, *record, estimate, ts);
      return;
    }
  }
  // What the tagged record cannot carry is kept as it is.
  const auto& kept = kept_.emplace_back(std::move(key.key), std::move(mutation));
  rows_.push_back(Row{key.token, reinterpret_cast<const std::uint8_t*>(&kept), 0, kKept});
  count(estimate, ts);
}

void Memtable::insert_record(std::int64_t token, std::span<const std::uint8_t> key, std::span<const std::uint8_t> record,
                             std::uint64_t estimate, std::int64_t min_timestamp) {
  std::uint8_t* p = allocate(key.size() + record.size());
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  std::memcpy(p + key.size(), record.data(), record.size());
  rows_.push_back(Row{token, p, static_cast<std::uint32_t>(key.size()),
                      static_cast<std::uint32_t>(record.size())});
  count(estimate, min_timestamp);
}

std::span<const std::uint8_t> Memtable::key_of(const Row& row) const {
  if (row.record_length == kKept) {
    return reinterpret_cast<const std::pair<Bytes, Mutation>*>(row.data)->first;
  }
  return {row.data, row.key_length};
}

std::vector<Memtable::Partition> Memtable::sorted_partitions() const {
  const auto unsigned_less = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  std::vector<std::size_t> order(rows_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ties keep arrival order: two writes to one partition stay in the order
  // they were acknowledged.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Row& x = rows_[a];
    const Row& y = rows_[b];
    if (x.token != y.token) return x.token < y.token;
    return unsigned_less(key_of(x), key_of(y));
  });
  std::vector<Partition> out;
  for (const std::size_t i : order) {
    const Row& r = rows_[i];
    const std::span<const std::uint8_t> key = key_of(r);
    if (out.empty() || out.back().token != r.token || !std::ranges::equal(out.back().key, key)) {
      out.push_back(Partition{r.token, key, {}});
    }
    out.back().rows.push_back(i);
  }
  return out;
}

Result<std::vector<Mutation>> Memtable::mutations(const Partition& partition) const {
  std::vector<Mutation> out;
  out.reserve(partition.rows.size());
  for (const std::size_t i : partition.rows) {
    const Row& r = rows_.at(i);
    if (r.record_length == kKept) {
      out.push_back(reinterpret_cast<const std::pair<Bytes, Mutation>*>(r.data)->second);
      continue;
    }
    HX_ASSIGN_OR_RETURN(DecodedWalRecord decoded,
                        decode_wal_record({r.data + r.key_length, r.record_length}, "memtable row"));
    out.push_back(std::move(decoded.mutation));
  }
  return out;
}

void Memtable::clear() {
  std::vector<Row>().swap(rows_);
  std::vector<std::unique_ptr<std::uint8_t[]>>().swap(blocks_);
  std::deque<std::pair<Bytes, Mutation>>().swap(kept_);
  block_used_ = 0;
  block_size_ = 0;
  byte_count_ = 0;
  row_count_ = 0;
  min_timestamp_.reset();
}

}  // namespace hx::write
