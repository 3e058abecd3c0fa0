#include "write/memtable.h"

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

void Memtable::insert(MemtableKey key, Mutation mutation) {
  const std::uint64_t estimate = estimate_mutation_size(mutation);
  insert(std::move(key), std::move(mutation), estimate);
}

void Memtable::insert(MemtableKey key, Mutation mutation, std::uint64_t estimate) {
  // One search: an existing partition keeps its key and drops the new copy.
  auto it = entries_.try_emplace(std::move(key)).first;
  it->second.push_back(std::move(mutation));
  row_count_ = saturating_add(row_count_, 1);
  byte_count_ = saturating_add(byte_count_, estimate);
}

void Memtable::clear() {
  Entries old;
  old.swap(entries_);
  byte_count_ = 0;
  row_count_ = 0;
}

}  // namespace hx::write
