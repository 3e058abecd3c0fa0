// The partitions a read's token() restrictions select, as Cassandra selects
// them, and the token range a scan then reads: only those partitions, each
// generation from where its index places the range's start to its end,
// instead of the whole table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/table_scans.h"
#include "query/key_lookup.h"
#include "query/select_plan.h"

namespace hx::query {

// The tokens the token() comparisons among a read's restrictions select.
// Cassandra reads them in one of two ways:
// - Where every partition-key column is fixed by = or IN, the keys those
//   name are kept when their token lies in the range the comparisons give,
//   tokens compared as plain numbers; a start beyond the end wraps around
//   the ring (the tokens up to the end and those from the start on).
// - Otherwise the comparisons bound a range of the ring, and the minimum
//   token (-2^63, which no key has) bounds nothing there: as a start it is
//   the ring's start and as an end the ring's end, so token(k) = -2^63,
//   token(k) <= -2^63 and token(k) < -2^63 select every partition, and
//   token(k) > x AND token(k) <= -2^63 those after x. A start beyond the
//   end selects none.
// A comparison with anything but an integer selects nothing. The keys are
// named when the restrictions fix every column token() names by = or IN,
// or when `keys_named` says the statement does (ScanStep::keys_named).
//
// Given the schema of a table that a read scans though = and IN fix its
// whole partition key, the selection holds the keys those name by their
// bytes too (NamedKeys), as a lookup would have found them.
class TokenSelection {
 public:
  explicit TokenSelection(const std::vector<PushedRestriction>& restrictions, bool keys_named = false,
                          const TableSchema* scanned = nullptr);

  // Whether there is a token() comparison among the restrictions, or keys
  // named by their bytes.
  bool restricts() const { return restricts_ || keys_.names_keys(); }
  // Whether the partition of this serialised key is selected; a row
  // without a key is not, when there is a token() comparison.
  bool holds(std::span<const std::uint8_t> key) const;
  // The keys the = and IN restrictions name by their bytes, where they
  // select so; the restrictions they answer need no other check.
  const NamedKeys& keys() const { return keys_; }
  // The range of partition tokens (as scans order them) a scan reads to
  // find every selected partition; none when that is the whole ring.
  std::optional<TokenBounds> scan_bounds() const;

 private:
  bool restricts_ = false;
  // Disjoint ranges of tokens, in the order scans read them.
  std::array<TokenBounds, 2> ranges_{};
  std::size_t count_ = 0;
  NamedKeys keys_;
};

}  // namespace hx::query
