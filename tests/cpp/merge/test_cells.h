// Hand-built cells for the merge tests: live, expiring and deleted versions
// with a timestamp and a blob value.
#pragma once

#include <cstdint>
#include <utility>

#include "format/rows/partition.h"

namespace hx::merge_test {

inline Cell live(std::int64_t ts, Bytes value) {
  Cell c;
  c.timestamp = ts;
  c.raw_value = value;
  c.value = Value::blob(std::move(value));
  return c;
}

inline Cell expiring(std::int64_t ts, std::int32_t ttl, std::int64_t expires, Bytes value) {
  Cell c = live(ts, std::move(value));
  c.flags = cell_flags::kIsExpiring;
  c.ttl = ttl;
  c.local_deletion_time = expires;
  return c;
}

inline Cell tombstone(std::int64_t ts, std::int64_t deleted_at) {
  Cell c;
  c.flags = cell_flags::kIsDeleted;
  c.timestamp = ts;
  c.local_deletion_time = deleted_at;
  return c;
}

}  // namespace hx::merge_test
