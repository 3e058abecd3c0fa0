// Reconciliation of the versions of one cell, one row liveness and one
// deletion that several generations hold. Every rule is a total order on
// the versions, so the winner never depends on which generation was listed
// first: directory order is not an order.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "format/rows/partition.h"

namespace hx {

// Cassandra's rule for two versions of a regular cell: the newer timestamp;
// at equal timestamps a tombstone or expiring cell beats a plain live one, a
// tombstone beats an expiring one, the later local deletion time wins, then
// the shorter TTL, then the greater value (its stored bytes, unsigned).
// Returns whether `candidate` replaces `current`.
bool cell_supersedes(const Cell& candidate, const Cell& current);

// Reconciles two versions of a counter cell into `into`: a tombstone wins
// whatever its timestamp (a deleted counter stays deleted); two live
// contexts merge shard by shard. Fails only on a context that does not
// parse.
Status reconcile_counter_cell(Cell& into, const Cell& other);

// Merges two counter contexts as Cassandra does: per counter id, a global
// shard beats a local or remote one, and between two global shards the
// higher clock wins (at equal clocks the higher count). The result lists
// every counter id of both, in id order.
Result<Bytes> merge_counter_contexts(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right);

// Whether liveness `a` supersedes `b` (LivenessInfo.supersedes).
bool liveness_supersedes(const LivenessInfo& a, const LivenessInfo& b);

// Whether deletion `a` supersedes `b`: the later mark, then the later local
// deletion time.
bool deletion_supersedes(const DeletionTime& a, const DeletionTime& b);

}  // namespace hx
