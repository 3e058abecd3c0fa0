/*
 * Decides which of two versions of the same data survives a merge: cells, counter cells, row
 * liveness and deletions. The three supersedes functions are strict tests on a candidate and the
 * current version, so a full tie answers false and a caller that replaces only on true keeps what
 * it has. Counters are the exception, since two live contexts are combined rather than chosen
 * between: both are parsed into shards, walked together in id order and written out again, and the
 * cell's total is then computed from the result. No state is kept between calls.
 */
#include "merge/reconcile.h"

#include <algorithm>
#include <limits>

#include "base/byte_cursor.h"
#include "format/values/counter_context.h"

namespace hx {

namespace {

// Bytes compare unsigned, and a prefix sorts before the longer string: {01} is before {01 00},
// which is before {02}.
int compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Big-endian. There is no bounds check, so the caller must have made sure that eight bytes follow
// `at`.
std::uint64_t get_u64(std::span<const std::uint8_t> b, size_t at) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
  return v;
}

void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (i * 8)));
}

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

enum class ShardKind : std::uint8_t { Global, Local, Remote };

// `id` is a view into the context it was parsed from, so those bytes must outlive the shard. The
// kind defaults to Remote because the header names only global and local shards.
struct Shard {
  std::span<const std::uint8_t> id;
  std::int64_t clock = 0;
  std::int64_t count = 0;
  ShardKind kind = ShardKind::Remote;
};

Result<std::vector<Shard>> parse_context(std::span<const std::uint8_t> context) {
  ByteCursor cursor(context, "counter context");
  HX_ASSIGN_OR_RETURN(const std::uint16_t raw_count, cursor.u16_be());
  // The count is read as signed and its magnitude used: 0xFFFE is -2, so two elements. Negating as
  // an int keeps -32768 representable.
  const std::int16_t signed_count = static_cast<std::int16_t>(raw_count);
  const size_t header_elements = signed_count < 0 ? static_cast<size_t>(-static_cast<int>(signed_count))
                                                  : static_cast<size_t>(signed_count);
  // Must come before the body size is computed, as the unsigned subtraction below would wrap on a
  // header longer than the context.
  if (header_elements * 2 > cursor.remaining()) {
    return fail(Error::corruption("counter context header longer than the context"));
  }
  const size_t header_end = 2 + header_elements * 2;
  const size_t body = context.size() - header_end;
  if (body % kCounterShardBytes != 0) return fail(Error::corruption("counter context is not whole shards"));
  std::vector<Shard> shards(body / kCounterShardBytes);
  for (size_t i = 0; i < shards.size(); ++i) {
    const size_t at = header_end + i * kCounterShardBytes;
    shards[i].id = context.subspan(at, kCounterIdBytes);
    shards[i].clock = static_cast<std::int64_t>(get_u64(context, at + kCounterIdBytes));
    shards[i].count = static_cast<std::int64_t>(get_u64(context, at + kCounterIdBytes + 8));
  }
  for (size_t h = 0; h < header_elements; ++h) {
    const std::int16_t element = static_cast<std::int16_t>((context[2 + h * 2] << 8) | context[3 + h * 2]);
    // A negative element marks a global shard, its index offset by -32768: 0x8003 is -32765, which
    // gives index 3. A plain 3 marks the same shard as local.
    const int index = element < 0 ? element - std::numeric_limits<std::int16_t>::min() : element;
    if (static_cast<size_t>(index) >= shards.size()) {
      return fail(Error::corruption("counter context header names a shard it does not hold"));
    }
    shards[static_cast<size_t>(index)].kind = element < 0 ? ShardKind::Global : ShardKind::Local;
  }
  return shards;
}

// Which of two shards of one counter id survives (CounterContext.compare):
// >0 left, <0 right, 0 equal; `disjoint` marks two local shards, which add.
int compare_shards(const Shard& l, const Shard& r, bool& disjoint) {
  disjoint = false;
  // Kind outranks clock: a global shard beats a local or remote one even if its clock is lower.
  // Between two globals the higher clock wins, then the higher count.
  if (l.kind == ShardKind::Global || r.kind == ShardKind::Global) {
    if (l.kind == ShardKind::Global && r.kind == ShardKind::Global) {
      if (l.clock == r.clock) return l.count > r.count ? 1 : (l.count == r.count ? 0 : -1);
      return l.clock > r.clock ? 1 : -1;
    }
    return l.kind == ShardKind::Global ? 1 : -1;
  }
  if (l.kind == ShardKind::Local || r.kind == ShardKind::Local) {
    if (l.kind == ShardKind::Local && r.kind == ShardKind::Local) {
      disjoint = true;
      return 0;
    }
    return l.kind == ShardKind::Local ? 1 : -1;
  }
  if (l.clock == r.clock) return l.count > r.count ? 1 : (l.count == r.count ? 0 : -1);
  // Of two positive clocks the higher wins. A negative clock beats a positive one, and of two
  // negative clocks the lower wins: -5 beats -3.
  const bool left_wins = (l.clock >= 0 && r.clock > 0 && l.clock >= r.clock) || (l.clock < 0 && (r.clock > 0 || l.clock < r.clock));
  return left_wins ? 1 : -1;
}

}  // namespace

bool cell_supersedes(const Cell& candidate, const Cell& current) {
  if (candidate.timestamp != current.timestamp) return candidate.timestamp > current.timestamp;
  // At equal timestamps an expiring cell ranks with tombstones, ahead of a plain live value,
  // whether or not it has expired yet. The answer thus doesn't depend on when the merge runs.
  const bool cand_dead = candidate.is_tombstone() || candidate.is_expiring();
  const bool curr_dead = current.is_tombstone() || current.is_expiring();
  if (cand_dead || curr_dead) {
    if (cand_dead != curr_dead) return cand_dead;
    if (candidate.is_tombstone() != current.is_tombstone()) return candidate.is_tombstone();
    if (candidate.local_deletion_time != current.local_deletion_time) {
      return candidate.local_deletion_time > current.local_deletion_time;
    }
    // With the same expiry, the smaller TTL means the later write: expiring at 1000, a TTL of 50
    // was written at 950 and one of 100 at 900.
    if (!candidate.is_tombstone() && candidate.ttl != current.ttl) return candidate.ttl < current.ttl;
  }
  // Equal in everything but the value: the greater stored value wins, so
  // that two replicas agree; an equal value keeps the current cell.
  return compare_bytes(candidate.raw_value, current.raw_value) > 0;
}

// Merges `other` into `into`. On an error `into` is left as it was, because both fallible steps
// finish before the first field is assigned.
Status reconcile_counter_cell(Cell& into, const Cell& other) {
  // A counter tombstone beats a live counter whatever the timestamps; only two tombstones are
  // compared.
  if (into.is_tombstone() || other.is_tombstone()) {
    if (into.is_tombstone() && other.is_tombstone()) {
      if (cell_supersedes(other, into)) into = other;
    } else if (other.is_tombstone()) {
      into = other;
    }
    return {};
  }
  // An empty value has no context to parse, so the cell that has one wins even with an older
  // timestamp.
  if (into.raw_value.empty() || other.raw_value.empty()) {
    if (into.raw_value.empty() != other.raw_value.empty()) {
      if (into.raw_value.empty()) into = other;
    } else if (other.timestamp > into.timestamp) {
      into = other;
    }
    return {};
  }
  HX_ASSIGN_OR_RETURN(Bytes merged, merge_counter_contexts(into.raw_value, other.raw_value));
  HX_ASSIGN_OR_RETURN(const std::int64_t total, counter_context_total(merged, "merged counter context"));
  into.timestamp = std::max(into.timestamp, other.timestamp);
  into.raw_value = std::move(merged);
  into.value = Value::counter(total);
  into.ttl = 0;
  into.local_deletion_time = 0;
  into.flags &= static_cast<std::uint8_t>(~(cell_flags::kIsExpiring | cell_flags::kUseRowTtl | cell_flags::kHasEmptyValue));
  return {};
}

// Both inputs must hold their shards in ascending id order, which the output then keeps. An id on
// one side only is copied with its kind.
Result<Bytes> merge_counter_contexts(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right) {
  HX_ASSIGN_OR_RETURN(const std::vector<Shard> l, parse_context(left));
  HX_ASSIGN_OR_RETURN(const std::vector<Shard> r, parse_context(right));
  std::vector<Shard> out;
  out.reserve(l.size() + r.size());
  size_t i = 0;
  size_t j = 0;
  while (i < l.size() || j < r.size()) {
    // A side that has run out compares as greater, so the rest of the other is copied.
    const int cmp = i == l.size() ? 1 : j == r.size() ? -1 : compare_bytes(l[i].id, r[j].id);
    if (cmp < 0) {
      out.push_back(l[i++]);
    } else if (cmp > 0) {
      out.push_back(r[j++]);
    } else {
      bool disjoint = false;
      const int which = compare_shards(l[i], r[j], disjoint);
      if (disjoint) {
        Shard s = l[i];
        // Added as unsigned so that overflow wraps instead of being undefined.
        s.clock = static_cast<std::int64_t>(static_cast<std::uint64_t>(l[i].clock) + static_cast<std::uint64_t>(r[j].clock));
        s.count = static_cast<std::int64_t>(static_cast<std::uint64_t>(l[i].count) + static_cast<std::uint64_t>(r[j].count));
        out.push_back(s);
      } else {
        out.push_back(which > 0 ? l[i] : r[j]);
      }
      ++i;
      ++j;
    }
  }
  Bytes bytes;
  size_t header = 0;
  for (const Shard& s : out) header += s.kind != ShardKind::Remote ? 1 : 0;
  bytes.reserve(2 + header * 2 + out.size() * kCounterShardBytes);
  put_u16(bytes, static_cast<std::uint16_t>(header));
  // Header elements name positions in the merged list, not in either input, so they can be written
  // only once the merge is complete. A global shard at position 3 is written as 0x8003, a local
  // one as 0x0003.
  for (size_t k = 0; k < out.size(); ++k) {
    if (out[k].kind == ShardKind::Global) {
      put_u16(bytes, static_cast<std::uint16_t>(static_cast<int>(k) + std::numeric_limits<std::int16_t>::min()));
    } else if (out[k].kind == ShardKind::Local) {
      put_u16(bytes, static_cast<std::uint16_t>(k));
    }
  }
  for (const Shard& s : out) {
    bytes.insert(bytes.end(), s.id.begin(), s.id.end());
    put_u64(bytes, static_cast<std::uint64_t>(s.clock));
    put_u64(bytes, static_cast<std::uint64_t>(s.count));
  }
  return bytes;
}

// At equal timestamps, a liveness expired from the start wins, then an expiring one over one that
// doesn't expire. Between two of the same sort the later expiration wins, then the smaller TTL.
bool liveness_supersedes(const LivenessInfo& a, const LivenessInfo& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  const bool a_expired = a.expired_from_start();
  const bool b_expired = b.expired_from_start();
  if (a_expired != b_expired) return a_expired;
  if (a.expiring() == b.expiring()) {
    return a.local_expiration_time > b.local_expiration_time ||
           (a.local_expiration_time == b.local_expiration_time && a.ttl < b.ttl);
  }
  return a.expiring();
}

// The local deletion time only breaks ties: a deletion marked at 20 beats one marked at 10 even if
// its local time is earlier.
bool deletion_supersedes(const DeletionTime& a, const DeletionTime& b) {
  if (a.marked_for_delete_at != b.marked_for_delete_at) return a.marked_for_delete_at > b.marked_for_delete_at;
  return a.local_deletion_time > b.local_deletion_time;
}

}  // namespace hx
