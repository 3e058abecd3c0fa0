/*
 * Turns the = and IN restrictions of a query into serialised partition keys, so that a read can go
 * to those keys, or gives the reason why it cannot. One path lists whole keys up to a limit; the
 * other, NamedKeys, keeps the allowed bytes of each key column and tests a given key against them.
 * Both take a column's values from its first = or IN restriction and convert them to the column's
 * kind before encoding. The last functions order keys by token.
 */
#include "query/key_lookup.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "base/murmur3.h"
#include "format/values/partition_key_codec.h"
#include "query/value_ops.h"
#include "types/cql_type.h"

namespace hx::query {

namespace {

// The first = or IN restriction on each column (token() aside), by name:
// the restriction a key column's values are taken from.
class KeyRestrictions {
 public:
  // The map keeps pointers into `restrictions`, so that vector must outlive this object and not be
  // changed meanwhile.
  explicit KeyRestrictions(const std::vector<PushedRestriction>& restrictions) {
    first_.reserve(restrictions.size());
    for (const PushedRestriction& r : restrictions) {
      if (r.token_columns || (r.op != RestrictionOp::Equal && r.op != RestrictionOp::In)) continue;
      // try_emplace leaves an existing entry alone: of pk = 1 and pk IN (2, 3), in that order, pk
      // = 1 is kept.
      first_.try_emplace(r.target, &r);
    }
  }

  const PushedRestriction* of(const KeyColumn& column) const {
    const auto found = first_.find(column.name);
    return found == first_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string_view, const PushedRestriction*> first_;
};

// A literal in the key column's kind; one that does not convert is kept as
// written and fails to encode.
Value key_value(const Value& literal, const std::optional<Value::Kind>& kind) {
  if (!kind) return literal;
  if (auto v = coerce_literal(literal, *kind)) return std::move(*v);
  return literal;
}

// Byte order of serialised values, unsigned.
bool bytes_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // A value that is a prefix of another sorts before it, and an empty one before both.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::optional<Value::Kind> literal_kind_for_type(const CqlTypeRef& type) {
  if (!type) return std::nullopt;
  const CqlType* t = type.get();
  while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args.front();
  using C = CqlType::Kind;
  using V = Value::Kind;
  // The names on the two sides do not line up: a CQL float is Float32 here, while a CQL double is
  // Float.
  switch (t->kind) {
    case C::Boolean: return V::Boolean;
    case C::TinyInt: return V::TinyInt;
    case C::SmallInt: return V::SmallInt;
    case C::Int: return V::Integer;
    case C::BigInt: return V::BigInt;
    case C::Counter: return V::Counter;
    case C::Float: return V::Float32;
    case C::Double: return V::Float;
    case C::Decimal: return V::Decimal;
    case C::Varint: return V::Varint;
    case C::Text:
    case C::Ascii:
    case C::Varchar: return V::Text;
    case C::Blob: return V::Blob;
    case C::Timestamp: return V::Timestamp;
    case C::Date: return V::Date;
    case C::Time: return V::Time;
    case C::Uuid:
    case C::TimeUuid: return V::Uuid;
    case C::Inet: return V::Inet;
    case C::Duration: return V::Duration;
    // A type without a literal kind, such as a collection, gives none, and key_value then passes
    // the literal on unconverted.
    default: return std::nullopt;
  }
}

PartitionKeyLookup lookup_partitions(const std::vector<PushedRestriction>& restrictions, const TableSchema* schema) {
  if (schema == nullptr || schema->partition_keys.empty()) return NoLookup{LookupFallbackReason::NoPartitionKey};
  const auto& columns = schema->partition_keys;
  const KeyRestrictions key_restrictions(restrictions);
  // One value a key column (a point read): the key is those values, with no
  // combinations to enumerate.
  std::vector<Value> single;
  single.reserve(columns.size());
  // The first column without exactly one value stops this loop, which leaves `single` shorter than
  // `columns` and sends the call on to the enumeration below.
  for (const KeyColumn& column : columns) {
    const PushedRestriction* r = key_restrictions.of(column);
    if (r == nullptr || r->values.size() != 1) break;
    single.push_back(key_value(r->values.front(), literal_kind_for_type(hx::column_type(column))));
  }
  if (single.size() == columns.size()) {
    auto key = encode_partition_key(single, columns);
    if (!key) return NoLookup{LookupFallbackReason::KeyEncodingFailed};
    return SingleKey{std::move(*key)};
  }

  std::vector<std::vector<Value>> lists;
  lists.reserve(columns.size());
  std::uint64_t combinations = 1;
  for (const KeyColumn& column : columns) {
    const PushedRestriction* r = key_restrictions.of(column);
    // An empty IN list stops here too, so `combinations` never becomes zero and at least one key
    // is built below.
    if (r == nullptr || r->values.empty()) return NoLookup{LookupFallbackReason::KeyNotRestricted};
    // The product is checked at each column, before that column's values are copied, and the
    // overflow test comes first because a wrapped product could look small. Repeated values count:
    // IN (1, 1) counts as two here although it yields one key.
    if (__builtin_mul_overflow(combinations, r->values.size(), &combinations) || combinations > kMaxLookupKeys) {
      return NoLookup{LookupFallbackReason::KeyNotRestricted};
    }
    const std::optional<Value::Kind> kind = literal_kind_for_type(hx::column_type(column));
    std::vector<Value>& list = lists.emplace_back();
    list.reserve(r->values.size());
    for (const Value& v : r->values) list.push_back(key_value(v, kind));
  }

  std::vector<Bytes> keys;
  std::vector<size_t> at(lists.size(), 0);
  std::vector<Value> combination(lists.size());
  for (std::uint64_t n = 0; n < combinations; ++n) {
    for (size_t i = 0; i < lists.size(); ++i) combination[i] = lists[i][at[i]];
    auto key = encode_partition_key(combination, columns);
    // One combination that does not encode gives up the whole lookup, since a list lacking that
    // key would be incomplete.
    if (!key) return NoLookup{LookupFallbackReason::KeyEncodingFailed};
    // At most 64 keys: a linear search is the cheapest duplicate check.
    if (std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(std::move(*key));
    // The last column varies fastest.
    for (size_t i = lists.size(); i-- > 0;) {
      // Counts like an odometer: with lists of 2 and 3 values, `at` runs (0,0), (0,1), (0,2), then
      // the last position returns to 0 and carries, giving (1,0).
      if (++at[i] < lists[i].size()) break;
      at[i] = 0;
    }
  }
  // Duplicates were dropped by their encoded bytes, so an IN list that repeats one value ends as a
  // single key.
  if (keys.size() == 1) return SingleKey{std::move(keys.front())};
  return MultipleKeys{std::move(keys)};
}

// Gathers the encoded values column by column instead of combining them, so two columns of 100
// values each need 200 entries, not 10,000 keys. The members are set only at the end: an early
// return, for a column that is unrestricted, has no type or has a value that does not encode,
// leaves them empty, and `holds` then accepts every key.
NamedKeys::NamedKeys(const std::vector<PushedRestriction>& restrictions, const TableSchema& schema) {
  const KeyRestrictions key_restrictions(restrictions);
  std::vector<std::string> columns;
  std::vector<std::vector<Bytes>> components;
  for (const KeyColumn& column : schema.partition_keys) {
    const PushedRestriction* r = key_restrictions.of(column);
    const CqlTypeRef type = hx::column_type(column);
    if (r == nullptr || !type) return;
    const std::optional<Value::Kind> kind = literal_kind_for_type(type);
    std::vector<Bytes>& bytes = components.emplace_back();
    for (const Value& v : r->values) {
      auto component = encode_key_value(*type, key_value(v, kind));
      if (!component) return;
      bytes.push_back(std::move(*component));
    }
    // `holds` searches these by binary search, so they must be sorted with the same comparison it
    // uses.
    std::sort(bytes.begin(), bytes.end(), bytes_less);
    columns.push_back(column.name);
  }
  columns_ = std::move(columns);
  components_ = std::move(components);
}

bool NamedKeys::answers(const PushedRestriction& restriction) const {
  if (components_.empty() || restriction.token_columns) return false;
  if (restriction.op != RestrictionOp::Equal && restriction.op != RestrictionOp::In) return false;
  return std::find(columns_.begin(), columns_.end(), restriction.target) != columns_.end();
}

bool NamedKeys::holds(std::span<const std::uint8_t> key) const {
  if (components_.empty()) return true;
  const auto parts = split_partition_key(key, components_.size());
  // A key that does not split into one part for each key column cannot be one of the named keys.
  if (!parts) return false;
  for (std::size_t i = 0; i < components_.size(); ++i) {
    const std::span<const std::uint8_t> part = (*parts)[i];
    const auto at = std::lower_bound(components_[i].begin(), components_[i].end(), part, bytes_less);
    // lower_bound gives the first value not below the part, which need not equal it: among 1 and
    // 3, the part 2 lands on 3 and is refused. Every column must match for the key to be held.
    if (at == components_[i].end() || !std::equal(at->begin(), at->end(), part.begin(), part.end())) return false;
  }
  return true;
}

std::vector<bool> lookup_restrictions(const std::vector<PushedRestriction>& restrictions, const TableSchema& schema) {
  std::vector<bool> answered(restrictions.size(), false);
  const KeyRestrictions key_restrictions(restrictions);
  for (const KeyColumn& column : schema.partition_keys) {
    // `r` points at an element of `restrictions`, so the subtraction gives its index. A later = or
    // IN on the same column stays false.
    if (const PushedRestriction* r = key_restrictions.of(column)) answered[r - restrictions.data()] = true;
  }
  return answered;
}

bool is_lookup_restriction(const PushedRestriction& restriction, const std::vector<PushedRestriction>& restrictions,
                           const TableSchema& schema) {
  // Not an element of the list: not one of its restrictions.
  const PushedRestriction* first = restrictions.data();
  // std::less orders pointers even when they belong to different arrays, where a bare < gives no
  // dependable answer. Membership goes by address, so an equal copy of a restriction is not found.
  const std::less<const PushedRestriction*> before;
  if (before(&restriction, first) || !before(&restriction, first + restrictions.size())) return false;
  return lookup_restrictions(restrictions, schema)[&restriction - first];
}

std::int64_t ordering_token(std::span<const std::uint8_t> key) {
  const std::int64_t token = murmur3_token(key);
  // Cassandra's Murmur3 partitioner keeps the smallest 64-bit value out of the tokens of keys and
  // maps it to the largest; ordering must do the same, or such a key would sort first instead of
  // last.
  return token == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : token;
}

bool token_order_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::int64_t ta = ordering_token(a);
  const std::int64_t tb = ordering_token(b);
  // Tokens compare as signed numbers, so -5 comes before 3. Different keys can share a token, and
  // their bytes then decide, which keeps the order strict.
  if (ta != tb) return ta < tb;
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace hx::query
