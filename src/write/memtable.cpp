/*
 * Buffers accepted mutations as rows in arrival order and hands them to a flush sorted and grouped
 * by partition. An insert encodes the mutation, copies key and record into a block and appends a
 * Row pointing at them; what cannot be encoded goes into a deque instead, its row marked with
 * kKept. Both paths go through count(), so the totals, the oldest timestamp and the encoding
 * minima cover the rows held until clear() resets them together. sorted_partitions() yields row
 * indices and mutations() turns them back into mutations; neither changes the memtable, so a
 * failed flush can start over from it.
 */
#include "write/memtable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/murmur3.h"
#include "mutation/wal_payload.h"
#include "os/memory_map.h"
#include "write/mutation_size.h"

namespace hx::write {
namespace {

// The blocks rows are copied into; a row of more than a quarter of one gets
// a block of its own, so no block is left mostly empty.
constexpr std::size_t kBlockBytes = 1u << 20;
// 262,144 bytes; a row of exactly this size already gets its own block.
constexpr std::size_t kOwnBlockBytes = kBlockBytes / 4;

// Serves both as the marker for no local deletion time, which the minima skip, and as the upper
// bound of the clamp.
constexpr std::int32_t kNoLocalTime = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMicrosInASecond = 1'000'000;

}  // namespace

std::int64_t memtable_token(std::span<const std::uint8_t> key) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (key.empty()) return kMin;
  const std::int64_t t = murmur3_token(key);
  return t == kMin ? kMax : t;
}

// The token is computed before the key is moved out, since the hash reads the key's bytes.
MemtableKey memtable_key(Bytes key) {
  MemtableKey out;
  out.token = memtable_token(key);
  out.key = std::move(key);
  return out;
}

// Extreme timestamps are not filtered here, unlike in MemtableMinima::add: an element at the int64
// minimum makes the result that minimum. As a bound on which tombstones may be purged, a lower
// result only holds more of them back.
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

// The flush's encoding minima: values below them still round-trip (the
// deltas wrap), so they only have to be small, not exact.
void MemtableMinima::add(const Mutation& m) {
  ts(m.write_timestamp);
  if (m.column_write_timestamps) {
    for (const auto& [_, t] : *m.column_write_timestamps) ts(t);
  }
  // A deletion without its own local time takes the mutation's, or else the write time cut to
  // seconds: 1,700,000,000,500,000 microseconds gives 1,700,000,000.
  const std::int64_t fallback_ldt =
      m.local_deletion_time ? static_cast<std::int64_t>(*m.local_deletion_time) : m.write_timestamp / kMicrosInASecond;
  for (const CellOperation& op : m.operations) {
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, CellOperation::WriteWithTtl>) {
            if (o.ttl > 0) {
              ttl(o.ttl);
              expiry(o.local_expiration_time, o.ttl);
            }
          } else if constexpr (std::is_same_v<T, CellOperation::DeleteColumn>) {
            ldt(o.local_deletion_time ? static_cast<std::int64_t>(*o.local_deletion_time) : fallback_ldt);
          } else if constexpr (std::is_same_v<T, CellOperation::DeleteRow>) {
            ldt(fallback_ldt);
          } else if constexpr (std::is_same_v<T, CellOperation::WriteComplexElement>) {
            // One element at the int64 minimum would pull the minimum timestamp down for the whole
            // generation and leave the other rows with huge deltas.
            if (o.timestamp != std::numeric_limits<std::int64_t>::min() &&
                o.timestamp != std::numeric_limits<std::int64_t>::max()) {
              ts(o.timestamp);
            }
            if (o.ttl && *o.ttl > 0) ttl(*o.ttl);
            if (o.local_deletion_time && *o.local_deletion_time != static_cast<std::uint32_t>(kNoLocalTime)) {
              ldt(*o.local_deletion_time);
            }
          } else if constexpr (std::is_same_v<T, CellOperation::DeleteComplexColumn>) {
            if (o.marked_for_delete_at != std::numeric_limits<std::int64_t>::min() &&
                o.marked_for_delete_at != std::numeric_limits<std::int64_t>::max()) {
              ts(o.marked_for_delete_at);
            }
            if (o.local_deletion_time != static_cast<std::uint32_t>(kNoLocalTime)) ldt(o.local_deletion_time);
          }
        },
        op.op);
  }
  if (m.ttl && *m.ttl > 0) {
    ttl(*m.ttl);
    expiry(m.local_expiration_time, *m.ttl);
  }
  auto deletion = [&](const MutationDeletion& d) {
    ts(d.marked_for_delete_at);
    ldt(d.local_deletion_time);
  };
  if (m.partition_deletion) deletion(*m.partition_deletion);
  for (const RangeTombstone& rt : m.range_tombstones) {
    ts(rt.marked_for_delete_at);
    ldt(rt.local_deletion_time);
  }
  if (m.row_tombstone) deletion(*m.row_tombstone);
}

EncodingMinima MemtableMinima::minima(std::int32_t now) const {
  EncodingMinima out;
  out.min_timestamp = min_ts_;
  std::int64_t min_ldt = min_ldt_;
  // The sum is made in 64 bits, so a large TTL cannot overflow before the clamp. With now at
  // 1,000, a smallest TTL of 60 and min_ldt_ at 5,000, the result is 1,060.
  if (min_ttl_unexpired_) min_ldt = std::min(min_ldt, static_cast<std::int64_t>(now) + *min_ttl_unexpired_);
  out.min_local_deletion_time = clamp(min_ldt);
  out.min_ttl = clamp(min_ttl_);
  return out;
}

// The lower bound matters for local times derived from very negative write times:
// -9,000,000,000,000,000 microseconds gives -9,000,000,000 seconds, which becomes -2,147,483,648.
std::int32_t MemtableMinima::clamp(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), kNoLocalTime));
}

void MemtableMinima::expiry(const std::optional<std::uint32_t>& local_expiration_time, std::uint32_t ttl) {
  if (local_expiration_time) {
    ldt(*local_expiration_time);
  } else {
    // A record of an older log shape: it expires the flush's time plus its
    // TTL after, so the smallest such TTL decides.
    min_ttl_unexpired_ = std::min<std::int64_t>(min_ttl_unexpired_.value_or(ttl), ttl);
  }
}

// Returns uninitialised bytes the caller must fill. The blocks vector may grow and shift its
// pointers, but the blocks themselves stay where they are, so the addresses held in rows_ remain
// valid until clear().
std::uint8_t* Memtable::allocate(std::size_t n) {
  if (n >= kOwnBlockBytes) {
    // Kept in front of the current block, which stays the last one.
    auto own = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    std::uint8_t* p = own.get();
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    return p;
  }
  // The used part never exceeds the size, so the subtraction cannot wrap. With 1,000,000 of
  // 1,048,576 bytes used, 48,576 remain: a 50,000-byte row opens a new block and that tail stays
  // unused. When the only block is a large row's own, both counters are still 0, so the next row
  // that needs space opens a shared block.
  if (blocks_.empty() || block_size_ - block_used_ < n) {
    blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes));
    // Rows fill a block from end to end: its pages are taken in one call
    // rather than by a fault in the middle of a write, every few rows.
    populate_for_writing({blocks_.back().get(), kBlockBytes});
    block_size_ = kBlockBytes;
    block_used_ = 0;
  }
  std::uint8_t* p = blocks_.back().get() + block_used_;
  block_used_ += n;
  return p;
}

void Memtable::count(std::uint64_t estimate, const Mutation& mutation) {
  const std::int64_t ts = mutation_min_timestamp(mutation);
  min_timestamp_ = min_timestamp_ ? std::min(*min_timestamp_, ts) : ts;
  minima_.add(mutation);
  row_count_ = saturating_add(row_count_, 1);
  byte_count_ = saturating_add(byte_count_, estimate);
}

void Memtable::insert(MemtableKey&& key, Mutation&& mutation) {
  // The estimate is taken before the mutation is handed on, while it is still whole.
  const std::uint64_t estimate = estimate_mutation_size(mutation);
  insert(std::move(key), std::move(mutation), estimate);
}

void Memtable::insert(MemtableKey&& key, Mutation&& mutation, std::uint64_t estimate) {
  // Lengths are stored in 32 bits and kKept is reserved as the marker, so a key or record of that
  // size or more is kept unencoded.
  if (key.key.size() < kKept) {
    if (auto record = encode_wal_record(mutation); record && record->size() < kKept) {
      insert_record(key.token, key.key, *record, estimate, mutation);
      return;
    }
  }
  // What the tagged record cannot carry is kept as it is.
  count(estimate, mutation);
  // The mutation is counted above, before this line moves it away. The row's pointer stays good
  // because appending to a deque does not relocate its elements.
  const auto& kept = kept_.emplace_back(std::move(key.key), std::move(mutation));
  rows_.push_back(Row{key.token, reinterpret_cast<const std::uint8_t*>(&kept), 0, kKept});
}

// Key and record must each be shorter than kKept: the lengths are narrowed to 32 bits here, and a
// record length equal to kKept would make the row read as a kept mutation.
void Memtable::insert_record(std::int64_t token, std::span<const std::uint8_t> key, std::span<const std::uint8_t> record,
                             std::uint64_t estimate, const Mutation& mutation) {
  std::uint8_t* p = allocate(key.size() + record.size());
  // An empty key may have a null data pointer, which memcpy must not be given even for zero bytes.
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  std::memcpy(p + key.size(), record.data(), record.size());
  rows_.push_back(Row{token, p, static_cast<std::uint32_t>(key.size()),
                      static_cast<std::uint32_t>(record.size())});
  count(estimate, mutation);
}

std::span<const std::uint8_t> Memtable::key_of(const Row& row) const {
  if (row.record_length == kKept) {
    return reinterpret_cast<const std::pair<Bytes, Mutation>*>(row.data)->first;
  }
  return {row.data, row.key_length};
}

// Sorts indices rather than rows, so rows_ keeps its arrival order. Rows with tokens 5, -3 and 5,
// the two 5s sharing a key, sort to 1, 0, 2 and give partition -3 with row 1, then partition 5
// with rows 0 and 2. The returned keys are views into the memtable's storage.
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
    // Sorting has put equal keys side by side, so comparing with the last partition is enough. The
    // key bytes are compared too, because different keys can share a token.
    if (out.empty() || out.back().token != r.token || !std::ranges::equal(out.back().key, key)) {
      out.push_back(Partition{r.token, key, {}});
    }
    out.back().rows.push_back(i);
  }
  return out;
}

// If a record fails to decode, the error is returned and out holds only the mutations decoded
// before it.
Status Memtable::mutations(const Partition& partition, std::vector<Mutation>& out) const {
  out.clear();
  out.reserve(partition.rows.size());
  for (const std::size_t i : partition.rows) {
    const Row& r = rows_.at(i);
    if (r.record_length == kKept) {
      // Copied, not moved: the flush consumes what it receives, while the memtable must keep the
      // mutation in case the flush fails.
      out.push_back(reinterpret_cast<const std::pair<Bytes, Mutation>*>(r.data)->second);
      continue;
    }
    HX_ASSIGN_OR_RETURN(DecodedWalRecord decoded,
                        decode_wal_record({r.data + r.key_length, r.record_length}, "memtable row"));
    out.push_back(std::move(decoded.mutation));
  }
  return {};
}

// Swapping with empty containers gives the memory back, where their own clear() could keep
// capacity. Partitions obtained earlier must not be used afterwards: their keys point into freed
// storage and their indices no longer match.
void Memtable::clear() {
  std::vector<Row>().swap(rows_);
  std::vector<std::unique_ptr<std::uint8_t[]>>().swap(blocks_);
  std::deque<std::pair<Bytes, Mutation>>().swap(kept_);
  block_used_ = 0;
  block_size_ = 0;
  byte_count_ = 0;
  row_count_ = 0;
  min_timestamp_.reset();
  // Without a fresh start, the old minima would carry over into the next generation, since they
  // can only go down.
  minima_ = MemtableMinima();
}

}  // namespace hx::write
