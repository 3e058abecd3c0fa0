#include "schema/clustering_comparison.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "types/value_order.h"
#include "types/value_text.h"
#include "base/ascii_case.h"

namespace hx {
namespace {

using K = Value::Kind;

// Beyond this nesting the values are ordered by their debug renderings (which
// are built without recursion) instead of element by element.
constexpr int kMaxCompareNesting = 64;

template <typename T>
int sign_of(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  return sign_of(a.size(), b.size());
}

int compare_text(std::string_view a, std::string_view b) {
  return compare_bytes({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                       {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
}

int compare_renderings(const Value& a, const Value& b) { return compare_text(debug_value(a), debug_value(b)); }

// How values of different kinds order where an order is needed anyway: by
// kind name, which is how their debug renderings compare.
int compare_kind_names(const Value& a, const Value& b) {
  return compare_text(value_type_name(a.kind()), value_type_name(b.kind()));
}

// The type of a nested position, or null when the type does not say.
const CqlType* unfrozen(const CqlType* type) {
  while (type != nullptr && type->kind == CqlType::Kind::Frozen && !type->args.empty()) type = &type->args[0];
  return type;
}
const CqlType* arg_of(const CqlType* type, size_t i) {
  type = unfrozen(type);
  return type != nullptr && i < type->args.size() ? &type->args[i] : nullptr;
}

// The values whose kinds differed. Values of different kinds always order
// apart (by kind name), so the first such pair decides the comparison and is
// the only one met: the strict comparisons fail naming it, the total ones
// keep the order. One int-returning walk serves both, so no error value is
// built or tested per pair on the sorts' path.
struct Mismatch {
  const Value* a = nullptr;
  const Value* b = nullptr;
};

Error mismatch_error(const Mismatch& m) {
  return Error::invalid_input(
      fmt::format("Cannot compare values of different types: {} vs {}", debug_value(*m.a), debug_value(*m.b)));
}

int compare_values(const Value& a, const Value& b, const CqlType* type, int depth, Mismatch& mismatch);

template <typename Seq, typename Each>
int compare_sequences(const Seq& a, const Seq& b, Each&& each) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int c = each(a[i], b[i], i);
    if (c != 0) return c;
  }
  return sign_of(a.size(), b.size());
}

int compare_same_kind(const Value& a, const Value& b, const CqlType* type, int depth, Mismatch& mismatch) {
  switch (a.kind()) {
    case K::Null:
    case K::Empty: return 0;
    case K::Boolean: return sign_of(a.get<K::Boolean>(), b.get<K::Boolean>());
    case K::TinyInt: return sign_of(a.get<K::TinyInt>(), b.get<K::TinyInt>());
    case K::SmallInt: return sign_of(a.get<K::SmallInt>(), b.get<K::SmallInt>());
    case K::Integer: return sign_of(a.get<K::Integer>(), b.get<K::Integer>());
    case K::Date: return sign_of(a.get<K::Date>(), b.get<K::Date>());
    case K::BigInt: return sign_of(a.get<K::BigInt>(), b.get<K::BigInt>());
    case K::Counter: return sign_of(a.get<K::Counter>(), b.get<K::Counter>());
    case K::Timestamp: return sign_of(a.get<K::Timestamp>(), b.get<K::Timestamp>());
    case K::Time: return sign_of(a.get<K::Time>(), b.get<K::Time>());
    case K::Float: return compare_floats_total(a.get<K::Float>(), b.get<K::Float>());
    case K::Float32: return compare_floats_total(a.get<K::Float32>(), b.get<K::Float32>());
    case K::Text: return compare_text(a.get<K::Text>(), b.get<K::Text>());
    case K::Blob: return compare_bytes(a.get<K::Blob>(), b.get<K::Blob>());
    case K::Inet: return compare_bytes(a.get<K::Inet>(), b.get<K::Inet>());
    case K::Uuid: {
      const CqlType* t = unfrozen(type);
      const bool time_based = t != nullptr && t->kind == CqlType::Kind::TimeUuid;
      return time_based ? compare_timeuuids(a.get<K::Uuid>(), b.get<K::Uuid>())
                        : compare_uuids(a.get<K::Uuid>(), b.get<K::Uuid>());
    }
    case K::Varint: return compare_varints(a.get<K::Varint>(), b.get<K::Varint>());
    case K::Decimal: return compare_decimals(a.get<K::Decimal>(), b.get<K::Decimal>());
    case K::Duration: return compare_durations(a.get<K::Duration>(), b.get<K::Duration>());
    case K::List:
    case K::Set:
    case K::Tuple: {
      const auto& xs = a.kind() == K::List ? a.get<K::List>() : a.kind() == K::Set ? a.get<K::Set>() : a.get<K::Tuple>();
      const auto& ys = b.kind() == K::List ? b.get<K::List>() : b.kind() == K::Set ? b.get<K::Set>() : b.get<K::Tuple>();
      const bool tuple = a.kind() == K::Tuple;
      return compare_sequences(xs, ys, [&](const Value& x, const Value& y, size_t i) {
        return compare_values(x, y, arg_of(type, tuple ? i : 0), depth + 1, mismatch);
      });
    }
    case K::Map:
      return compare_sequences(a.get<K::Map>(), b.get<K::Map>(), [&](const MapEntry& x, const MapEntry& y, size_t) {
        const int c = compare_values(x.key, y.key, arg_of(type, 0), depth + 1, mismatch);
        if (c != 0) return c;
        return compare_values(x.value, y.value, arg_of(type, 1), depth + 1, mismatch);
      });
    case K::Udt:
      // Field by field, a missing value first, as Cassandra orders tuples.
      return compare_sequences(a.get<K::Udt>().fields, b.get<K::Udt>().fields,
                               [&](const UdtField& x, const UdtField& y, size_t i) {
                                 if (!x.value || !y.value) return sign_of(x.value.has_value(), y.value.has_value());
                                 return compare_values(*x.value, *y.value, arg_of(type, i), depth + 1, mismatch);
                               });
    case K::Frozen: {
      const bool frozen_type = type != nullptr && type->kind == CqlType::Kind::Frozen && !type->args.empty();
      const CqlType* inner = frozen_type ? &type->args[0] : type;
      return compare_values(*a.get<K::Frozen>(), *b.get<K::Frozen>(), inner, depth + 1, mismatch);
    }
    case K::Json:
    case K::Tombstone:
      // No order of their own: a fixed one, so sorts stay consistent.
      return compare_renderings(a, b);
  }
  return 0;
}

int compare_values(const Value& a, const Value& b, const CqlType* type, int depth, Mismatch& mismatch) {
  if (a.is_null()) return b.is_null() ? 0 : -1;
  if (b.is_null()) return 1;
  // Cassandra orders a zero-length value before every other value of its type.
  if (a.kind() == K::Empty || b.kind() == K::Empty) return sign_of(b.kind() == K::Empty, a.kind() == K::Empty);
  if (a.kind() != b.kind()) {
    if (mismatch.a == nullptr) mismatch = Mismatch{&a, &b};
    return compare_kind_names(a, b);
  }
  if (depth > kMaxCompareNesting) return compare_renderings(a, b);
  return compare_same_kind(a, b, type, depth, mismatch);
}

// Only timeuuid orders differently from what the value kind says; a column
// type that does not mention it needs no parse. Searched in place: this runs
// for every column of every comparison.
bool mentions_timeuuid(std::string_view data_type) {
  constexpr std::string_view kName = "timeuuid";
  for (size_t at = 0; at + kName.size() <= data_type.size(); ++at) {
    if (ascii_iequals(data_type.substr(at, kName.size()), kName)) return true;
  }
  return false;
}

// Whether the column type can change the order of two values of this kind:
// a uuid, or a collection, tuple or user type that may hold one.
bool type_may_decide(const Value& v) {
  switch (v.kind()) {
    case K::Uuid:
    case K::List:
    case K::Set:
    case K::Tuple:
    case K::Map:
    case K::Udt:
    case K::Frozen: return true;
    default: return false;
  }
}

bool holds_timeuuid(const CqlType& type, int depth) {
  if (type.kind == CqlType::Kind::TimeUuid) return true;
  if (depth > kMaxCompareNesting) return false;
  return std::any_of(type.args.begin(), type.args.end(), [&](const CqlType& arg) { return holds_timeuuid(arg, depth + 1); });
}

// The type a column's values order by, where the value kinds alone do not
// decide: the column's resolved tree (whose user types name their fields'
// types), or for a schema never registered its text read here.
std::shared_ptr<const CqlType> type_hint(const ClusteringColumn& column) {
  if (!column.type && !mentions_timeuuid(column.data_type)) return nullptr;
  const CqlTypeRef type = column_type(column);
  return type && holds_timeuuid(*type, 0) ? type.shared() : nullptr;
}

const Value& value_at(const Clustering& c, size_t i) {
  static const Value kNull;
  return i < c.size() ? c[i].second : kNull;
}

// One column of the schema order: null first in either direction, then the
// values, reversed for a descending column.
int compare_column(const Value& a, const Value& b, const CqlType* type, bool descending, Mismatch& mismatch) {
  if (a.is_null() || b.is_null()) return sign_of(!a.is_null(), !b.is_null());
  const int c = compare_values(a, b, type, 0, mismatch);
  return descending ? -c : c;
}

struct Reduced {
  int sentinel = 0;
  const Clustering* clustering = nullptr;
  int bias = 0;
  std::uint8_t kind = ClusteringPosition::kClustering;
};

Reduced reduce(const ClusteringPosition& p) {
  using P = ClusteringPosition;
  static const Clustering kEmpty;
  switch (p.kind) {
    case P::Kind::Row:
      // A row without clustering (the static row) holds the empty prefix, so
      // it orders before the table's rows and every pair stays comparable.
      return {0, p.clustering != nullptr ? p.clustering : &kEmpty, 0, P::kClustering};
    case P::Kind::Boundary:
      return {0, p.clustering, 0, p.boundary_kind};
    case P::Kind::Bound:
      break;
  }
  const RangeTombstoneBound& bound = *p.bound;
  switch (bound.kind) {
    case RangeTombstoneBound::Kind::Inclusive:
      return p.is_start ? Reduced{0, &bound.clustering, -1, P::kInclusiveStart}
                        : Reduced{0, &bound.clustering, 1, P::kInclusiveEnd};
    case RangeTombstoneBound::Kind::Exclusive:
      return p.is_start ? Reduced{0, &bound.clustering, 1, P::kExclusiveStart}
                        : Reduced{0, &bound.clustering, -1, P::kExclusiveEnd};
    case RangeTombstoneBound::Kind::Bottom:
      return {-1, nullptr, 0, p.is_start ? P::kInclusiveStart : P::kInclusiveEnd};
    case RangeTombstoneBound::Kind::Top:
      return {1, nullptr, 0, p.is_start ? P::kInclusiveStart : P::kInclusiveEnd};
  }
  return {};
}

// Number of values up to the last present one: a trailing null counts as
// missing, so (1, null) and (1) stand for the same prefix.
size_t effective_length(const Clustering& c) {
  size_t n = c.size();
  while (n > 0 && c[n - 1].second.is_null()) --n;
  return n;
}

Clustering first_values(const Clustering& c, size_t n) { return Clustering(c.begin(), c.begin() + n); }

// `compare_prefix(x, y, n)` compares the first n values of two clusterings.
template <typename ComparePrefix>
bool position_less(const ClusteringPosition& pa, const ClusteringPosition& pb, ComparePrefix&& compare_prefix) {
  const Reduced a = reduce(pa);
  const Reduced b = reduce(pb);
  if (a.sentinel != b.sentinel) return a.sentinel < b.sentinel;
  if (a.clustering != nullptr && b.clustering != nullptr) {
    const size_t la = effective_length(*a.clustering);
    const size_t lb = effective_length(*b.clustering);
    const int c = compare_prefix(*a.clustering, *b.clustering, std::min(la, lb));
    if (c != 0) return c < 0;
    if (la != lb) {
      // A shorter prefix stands for every clustering that extends it: a bound
      // with bias +1 (an inclusive end, an exclusive start) comes after all of
      // them, anything else before, whatever the columns' directions.
      const bool a_shorter = la < lb;
      const int shorter_bias = a_shorter ? a.bias : b.bias;
      return a_shorter == (shorter_bias <= 0);
    }
  }
  if (a.bias != b.bias) return a.bias < b.bias;
  return a.kind < b.kind;
}

}  // namespace

Result<int> compare_clustering_values(const Value& a, const Value& b) {
  Mismatch mismatch;
  const int c = compare_values(a, b, nullptr, 0, mismatch);
  if (mismatch.a != nullptr) return fail(mismatch_error(mismatch));
  return c;
}

Result<int> compare_clusterings(const Clustering& a, const Clustering& b, const std::vector<ClusteringColumn>& columns) {
  if (a.size() > columns.size() || b.size() > columns.size()) {
    return fail(Error::schema(fmt::format("Clustering key has more columns than schema: {} / {} > {}", a.size(),
                                          b.size(), columns.size())));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    const Value& x = value_at(a, i);
    const Value& y = value_at(b, i);
    if (x.is_null() && y.is_null()) continue;
    const bool typed = !x.is_null() && !y.is_null() && type_may_decide(x);
    const auto hint = typed ? type_hint(columns[i]) : nullptr;
    Mismatch mismatch;
    const int c = compare_column(x, y, hint.get(), columns[i].order == ClusteringOrder::Desc, mismatch);
    if (mismatch.a != nullptr) return fail(mismatch_error(mismatch));
    if (c != 0) return c;
  }
  return 0;
}

int clustering_cmp_checked(const Clustering& a, const Clustering& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto r = compare_clustering_values(a[i].second, b[i].second);
    const int c = r ? *r : compare_renderings(a[i].second, b[i].second);
    if (c != 0) return c;
  }
  return sign_of(a.size(), b.size());
}

int compare_clusterings_with_fallback(const Clustering& a, const Clustering& b,
                                      const std::vector<ClusteringColumn>& columns) {
  const size_t n = std::max({a.size(), b.size(), columns.size()});
  for (size_t i = 0; i < n; ++i) {
    const Value& x = value_at(a, i);
    const Value& y = value_at(b, i);
    if (x.is_null() && y.is_null()) continue;
    const bool in_schema = i < columns.size();
    const bool typed = in_schema && !x.is_null() && !y.is_null() && type_may_decide(x);
    const auto hint = typed ? type_hint(columns[i]) : nullptr;
    const bool descending = in_schema && columns[i].order == ClusteringOrder::Desc;
    Mismatch ignored;
    const int c = compare_column(x, y, hint.get(), descending, ignored);
    if (c != 0) return c;
  }
  return 0;
}

ClusteringComparator::ClusteringComparator(const std::vector<ClusteringColumn>& columns) {
  columns_.reserve(columns.size());
  for (const ClusteringColumn& column : columns) {
    columns_.push_back(Column{column.order == ClusteringOrder::Desc, type_hint(column)});
  }
}

int ClusteringComparator::compare_at(const Value& x, const Value& y, size_t i) const {
  if (x.is_null() && y.is_null()) return 0;
  const Column* column = i < columns_.size() ? &columns_[i] : nullptr;
  const CqlType* type = column != nullptr ? column->type.get() : nullptr;
  Mismatch ignored;
  return compare_column(x, y, type, column != nullptr && column->descending, ignored);
}

int ClusteringComparator::compare(const Clustering& a, const Clustering& b) const {
  const size_t n = std::max({a.size(), b.size(), columns_.size()});
  for (size_t i = 0; i < n; ++i) {
    const int c = compare_at(value_at(a, i), value_at(b, i), i);
    if (c != 0) return c;
  }
  return 0;
}

int ClusteringComparator::compare_prefix(const Clustering& a, const Clustering& b, size_t n) const {
  for (size_t i = 0; i < n; ++i) {
    const int c = compare_at(a[i].second, b[i].second, i);
    if (c != 0) return c;
  }
  return 0;
}

bool ClusteringComparator::position_less(const ClusteringPosition& a, const ClusteringPosition& b) const {
  return hx::position_less(
      a, b, [this](const Clustering& x, const Clustering& y, size_t n) { return compare_prefix(x, y, n); });
}

bool compare_clustering_bounds(const TableSchema& schema, const ClusteringPosition& a, const ClusteringPosition& b) {
  return position_less(a, b, [&](const Clustering& x, const Clustering& y, size_t n) {
    if (x.size() == n && y.size() == n) return compare_clusterings_with_fallback(x, y, schema.clustering_keys);
    return compare_clusterings_with_fallback(first_values(x, n), first_values(y, n), schema.clustering_keys);
  });
}

}  // namespace hx
