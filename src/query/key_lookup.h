// From the restrictions of a SELECT to the partitions it reads: when every
// partition-key column is fixed by = or IN, the serialised keys to read,
// without duplicates; and the token order in which rows of several
// partitions are handed on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/select_plan.h"
#include "schema/table_schema.h"
#include "types/value.h"

namespace hx::query {

// More key combinations than this are not looked up one by one: the table
// is scanned instead.
inline constexpr std::uint64_t kMaxLookupKeys = 64;

// Why no key lookup was possible; each reason is the access path recorded
// for the scan that replaces it.
enum class LookupFallbackReason : std::uint8_t {
  NoPartitionKey = 0,
  KeyNotRestricted = 1,
  KeyEncodingFailed = 2,
};

struct SingleKey {
  Bytes key;
};
struct MultipleKeys {
  std::vector<Bytes> keys;  // two or more, distinct, in the order produced
};
struct NoLookup {
  LookupFallbackReason reason = LookupFallbackReason::NoPartitionKey;
};
using PartitionKeyLookup = std::variant<SingleKey, MultipleKeys, NoLookup>;

// The keys the restrictions fix: for each key column (in the schema's
// order) the first = or IN restriction on it; the combinations in odometer
// order (the first column outermost). Literals are taken to the key
// column's type first, so an integer literal finds an int key.
PartitionKeyLookup lookup_partitions(const std::vector<PushedRestriction>& restrictions, const TableSchema* schema);

// For each of `restrictions`, whether lookup_partitions takes a key
// column's values from it: every partition a lookup reads satisfies those.
std::vector<bool> lookup_restrictions(const std::vector<PushedRestriction>& restrictions, const TableSchema& schema);

// Whether `restriction` (an element of `restrictions`) is one that
// lookup_partitions takes a key column's values from: every partition a
// lookup reads satisfies it.
bool is_lookup_restriction(const PushedRestriction& restriction, const std::vector<PushedRestriction>& restrictions,
                           const TableSchema& schema);

// The partitions the = and IN restrictions name where they fix every
// partition-key column, by their serialised keys, for a read that scans the
// table instead of looking each key up (more combinations than
// kMaxLookupKeys): a partition is one of them when each component of its
// key is the bytes of a value of its column's restriction, as the key
// lookup would have found it, whatever the type's order has equal. Names no
// keys where a key column is not so fixed, or a value makes no key: the
// restrictions are then checked by value.
class NamedKeys {
 public:
  NamedKeys() = default;
  NamedKeys(const std::vector<PushedRestriction>& restrictions, const TableSchema& schema);

  bool names_keys() const { return !components_.empty(); }
  // Whether `restriction` is one of those the keys are named by: its values
  // are the keys' components, which holds() checks.
  bool answers(const PushedRestriction& restriction) const;
  // Whether the partition of this serialised key is one of those named;
  // every partition is where none are.
  bool holds(std::span<const std::uint8_t> key) const;

 private:
  // The key columns' names and, per column in key order, its values'
  // component bytes, sorted.
  std::vector<std::string> columns_;
  std::vector<std::vector<Bytes>> components_;
};

// The value kind a literal takes for a column of this type; none for
// types a literal is not coerced to (collections, tuples, user types).
std::optional<Value::Kind> literal_kind_for_type(const CqlTypeRef& type);

// The token of a serialised key as partitions are ordered by it: the
// minimum token sorts last, as the ring's wrap-around has it.
std::int64_t ordering_token(std::span<const std::uint8_t> key);

// (token, key bytes) order; a proper prefix first.
bool token_order_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Stable sort of rows by their partition key in token order; rows of one
// partition keep their order.
template <typename Row, typename KeyOf>
void sort_rows_by_token(std::vector<Row>& rows, KeyOf key_of);

}  // namespace hx::query

#include <algorithm>

namespace hx::query {
template <typename Row, typename KeyOf>
void sort_rows_by_token(std::vector<Row>& rows, KeyOf key_of) {
  if (rows.size() < 2) return;
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return token_order_less(key_of(a), key_of(b)); });
}
}  // namespace hx::query
