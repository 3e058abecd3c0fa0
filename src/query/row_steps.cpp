#include "query/row_steps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/interrupt.h"
#include "base/murmur3.h"
#include "cql/select/select_text.h"
#include "query/arithmetic.h"
#include "query/big_numbers.h"
#include "query/cassandra_names.h"
#include "query/projection.h"
#include "query/value_ops.h"
#include "types/exact_number.h"
#include "types/java_float_text.h"
#include "types/value_text.h"

namespace hx::query {

namespace {

using K = Value::Kind;
using cql::AggregateKind;

std::size_t mix(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// The bits of a float or double, every NaN hashed alike.
std::size_t float_hash(double d) {
  return std::isnan(d) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(d);
}

std::size_t bytes_hash(std::span<const std::uint8_t> bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A varint's bytes without the leading bytes that only repeat its sign
// (0x0001 is 1, 0xffff is -1): the same number, the same bytes.
std::span<const std::uint8_t> shortest_varint(std::span<const std::uint8_t> bytes) {
  while (bytes.size() > 1 && ((bytes[0] == 0x00 && (bytes[1] & 0x80) == 0) ||
                              (bytes[0] == 0xFF && (bytes[1] & 0x80) != 0))) {
    bytes = bytes.subspan(1);
  }
  return bytes;
}

// The number of a decimal whatever its scale: its trailing zeros dropped
// (1.00 is 1).
std::size_t decimal_hash(const Value& v) {
  std::optional<ExactNumber> number = ExactNumber::of(v);
  if (!number) return 0;
  number->strip_trailing_zeros();
  const Value stripped = number->as_decimal();
  if (stripped.kind() != Value::Kind::Decimal) return 0;
  const DecimalValue& d = stripped.get<Value::Kind::Decimal>();
  return mix(bytes_hash(d.unscaled), static_cast<std::size_t>(d.scale));
}

// A hash consistent with values_equal and with the order of the values'
// type (value_ops.h): values either has equal hash alike. A decimal hashes
// as its number, a varint as its shortest bytes, a tuple or user-type value
// without its trailing nulls, a frozen value as the value inside.
std::size_t hash_value(const Value& v) {
  if (v.kind() == K::Frozen) return hash_value(*v.get<K::Frozen>());
  std::size_t seed = std::hash<int>{}(static_cast<int>(v.kind()));
  switch (v.kind()) {
    case K::Null: return seed;
    case K::Boolean: return mix(seed, v.get<K::Boolean>());
    case K::TinyInt: return mix(seed, static_cast<std::size_t>(v.get<K::TinyInt>()));
    case K::SmallInt: return mix(seed, static_cast<std::size_t>(v.get<K::SmallInt>()));
    case K::Integer: return mix(seed, static_cast<std::size_t>(v.get<K::Integer>()));
    case K::Date: return mix(seed, static_cast<std::size_t>(v.get<K::Date>()));
    case K::BigInt: return mix(seed, static_cast<std::size_t>(v.get<K::BigInt>()));
    case K::Counter: return mix(seed, static_cast<std::size_t>(v.get<K::Counter>()));
    case K::Timestamp: return mix(seed, static_cast<std::size_t>(v.get<K::Timestamp>()));
    case K::Time: return mix(seed, static_cast<std::size_t>(v.get<K::Time>()));
    // -0.0 and 0.0 are two values, every NaN one.
    case K::Float: return mix(seed, float_hash(v.get<K::Float>()));
    case K::Float32: return mix(seed, float_hash(v.get<K::Float32>()));
    case K::Text: return mix(seed, std::hash<std::string>{}(v.get<K::Text>()));
    case K::Blob: return mix(seed, bytes_hash(v.get<K::Blob>()));
    case K::Varint: return mix(seed, bytes_hash(shortest_varint(v.get<K::Varint>())));
    case K::Decimal: return mix(seed, decimal_hash(v));
    case K::Inet: return mix(seed, bytes_hash(v.get<K::Inet>()));
    case K::Uuid: return mix(seed, bytes_hash(v.get<K::Uuid>()));
    case K::List:
    case K::Set:
    case K::Tuple: {
      const auto& items = v.kind() == K::List ? v.get<K::List>() : (v.kind() == K::Set ? v.get<K::Set>() : v.get<K::Tuple>());
      std::size_t count = items.size();
      if (v.kind() == K::Tuple) {
        while (count > 0 && items[count - 1].is_null()) --count;
      }
      for (std::size_t i = 0; i < count; ++i) seed = mix(seed, hash_value(items[i]));
      return seed;
    }
    case K::Udt: {
      const auto& fields = v.get<K::Udt>().fields;
      const auto is_null = [](const UdtField& f) { return !f.value || f.value->is_null(); };
      std::size_t count = fields.size();
      while (count > 0 && is_null(fields[count - 1])) --count;
      for (std::size_t i = 0; i < count; ++i) seed = mix(seed, is_null(fields[i]) ? 0 : hash_value(*fields[i].value));
      return seed;
    }
    case K::Map:
      for (const MapEntry& e : v.get<K::Map>()) seed = mix(mix(seed, hash_value(e.key)), hash_value(e.value));
      return seed;
    // Rare as keys; the kind alone keeps the hash consistent with equality.
    default: return seed;
  }
}

std::size_t hash_values(const std::vector<Value>& values) {
  std::size_t seed = values.size();
  for (const Value& v : values) seed = mix(seed, hash_value(v));
  return seed;
}

// Whether two values are one by the order of their type, as Cassandra's
// clustering comparator tells whether two rows share a clustering prefix:
// decimals by their numbers (1.0 is 1), varints by theirs, collections,
// tuples and user types element by element so; a float -0.0 is not 0.0 and
// every NaN is every other (Double.compare). A null is only a null.
bool ordered_equal(const Value& a, const Value& b) {
  if (values_equal(a, b)) return true;
  if (a.is_null() || b.is_null()) return false;
  const Result<std::weak_ordering> order = compare_values(a, b);
  return order && *order == std::weak_ordering::equivalent;
}

bool all_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!values_equal(a[i], b[i])) return false;
  }
  return true;
}

// Tuples of values found through a hash index, in order of insertion.
class TupleIndex {
 public:
  // The index of `key`, and whether it was added now.
  std::pair<std::size_t, bool> insert(std::vector<Value> key) {
    auto& bucket = buckets_[hash_values(key)];
    for (std::size_t i : bucket) {
      if (all_equal(keys_[i], key)) return {i, false};
    }
    bucket.push_back(keys_.size());
    keys_.push_back(std::move(key));
    return {keys_.size() - 1, true};
  }
  const std::vector<Value>& key(std::size_t i) const { return keys_[i]; }
  std::size_t size() const { return keys_.size(); }

 private:
  std::unordered_map<std::size_t, std::vector<std::size_t>> buckets_;
  std::vector<std::vector<Value>> keys_;
};

// The groups of an aggregation in order of first appearance, each found by
// its key: a partition, by its key's bytes, and the values of the grouped
// columns, by ordered_equal. An open-addressing table over arrays of every
// group's hash, partition and values: a group owns no allocation of its
// own, so that millions of them are made, and let go of, fast.
class GroupIndex {
 public:
  explicit GroupIndex(std::size_t width) : width_(width) {}

  // The group of the partition `key` and `values` (width() of them, null
  // for a value the row lacks), and whether it is new: then they are copied
  // in.
  std::pair<std::size_t, bool> insert(const PartitionKeyRef& key, std::span<const Value* const> values) {
    const std::size_t hash = group_hash(key.span(), values);
    if (2 * (size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      const std::size_t group = slots_[at] - 1;
      if (hashes_[group] == hash && matches(group, key, values)) return {group, false};
    }
    slots_[at] = size() + 1;
    hashes_.push_back(hash);
    partitions_.push_back(key);
    for (const Value* v : values) values_.push_back(v != nullptr ? *v : Value::null());
    return {size() - 1, true};
  }
  // The k-th grouped value of `group`, as its first row holds it.
  const Value& value(std::size_t group, std::size_t k) const { return values_[group * width_ + k]; }
  std::size_t width() const { return width_; }
  std::size_t size() const { return hashes_.size(); }

 private:
  static constexpr std::size_t kFirstSlots = 64;

  bool matches(std::size_t group, const PartitionKeyRef& key, std::span<const Value* const> values) const {
    if (!(partitions_[group] == key)) return false;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const Value& held = value(group, k);
      if (!(values[k] != nullptr ? ordered_equal(held, *values[k]) : held.is_null())) return false;
    }
    return true;
  }

  void grow() {
    std::vector<std::size_t> slots(std::max(kFirstSlots, 2 * slots_.size()), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t group = 0; group < size(); ++group) {
      std::size_t at = hashes_[group] & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = group + 1;
    }
    slots_ = std::move(slots);
  }

  std::size_t width_;
  std::vector<std::size_t> hashes_;          // by group
  std::vector<PartitionKeyRef> partitions_;  // by group
  std::vector<Value> values_;                // width_ a group
  std::vector<std::size_t> slots_;           // a group + 1, or 0; a power of two of them
};

template <typename T>
bool fits(__int128 n) {
  return n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
}

// The integer n as a value of `kind`, or nothing when it does not fit.
std::optional<Value> integer_as(K kind, __int128 n) {
  switch (kind) {
    case K::TinyInt: return fits<std::int8_t>(n) ? std::optional(Value::tinyint(static_cast<std::int8_t>(n))) : std::nullopt;
    case K::SmallInt:
      return fits<std::int16_t>(n) ? std::optional(Value::smallint(static_cast<std::int16_t>(n))) : std::nullopt;
    case K::Integer: return fits<std::int32_t>(n) ? std::optional(Value::integer(static_cast<std::int32_t>(n))) : std::nullopt;
    case K::Counter: return fits<std::int64_t>(n) ? std::optional(Value::counter(static_cast<std::int64_t>(n))) : std::nullopt;
    default: return fits<std::int64_t>(n) ? std::optional(Value::bigint(static_cast<std::int64_t>(n))) : std::nullopt;
  }
}

std::optional<Value> zero_of(K kind) {
  if (is_integer_kind(kind)) return integer_as(kind, 0);
  if (kind == K::Float) return Value::float64(0.0);
  if (kind == K::Float32) return Value::float32(0.0f);
  if (kind == K::Varint) return Value::varint(Bytes{0});
  if (kind == K::Decimal) return Value::decimal(0, Bytes{0});
  return std::nullopt;
}

std::string function_name(AggregateKind kind) { return std::string(cql::aggregate_kind_name(kind)); }

Error aggregation_memory_exceeded() {
  return unless_interrupted(Error::query_execution("Aggregation memory limit exceeded"));
}

struct Accumulator {
  std::uint64_t count = 0;      // values (or rows) taken
  std::optional<K> kind;        // kind of the numbers summed
  __int128 integer_sum = 0;     // exact while kind is an integer kind
  // Floats sum as Cassandra sums them: in double, with Kahan's compensation,
  // and the plain sum kept for a NaN made of same-signed infinities.
  double float_sum = 0;
  double compensation = 0;
  double simple_sum = 0;

  void add_float(double d) {
    simple_sum += d;
    double adjusted = d - compensation;
    double rounded = float_sum + adjusted;
    compensation = (rounded - float_sum) - adjusted;
    float_sum = rounded;
  }
  double float_total() const {
    double total = float_sum + compensation;
    return std::isnan(total) && std::isinf(simple_sum) ? simple_sum : total;
  }
  // An average of floats whose sum left the double range on a finite value
  // sums on exactly from there, as Cassandra then sums in BigDecimal (each
  // double as its shortest decimal text).
  std::optional<ExactNumber> overflowed_sum;

  Status add_float_to_average(double d) {
    if (!overflowed_sum) {
      const double before = float_sum;
      add_float(d);
      if (!std::isinf(float_sum) || std::isinf(d)) return {};
      HX_ASSIGN_OR_RETURN(overflowed_sum, exact_double(before));
    }
    HX_ASSIGN_OR_RETURN(const ExactNumber exact_d, exact_double(d));
    return overflowed_sum->add(exact_d);
  }
  static Result<ExactNumber> exact_double(double d) {
    auto exact = std::isfinite(d) ? ExactNumber::parse(java_double_text(d)) : std::nullopt;
    if (!exact) return fail(Error::query_execution("AVG cannot add " + java_double_text(d) + " to a sum past the double range"));
    return std::move(*exact);
  }
  // Varints and decimals: the exact sum, or a decimal's running average.
  std::optional<ExactNumber> exact;
  std::optional<Value> kept;    // MIN and MAX
  // DISTINCT: the values taken so far, made at the first.
  std::unique_ptr<TupleIndex> seen;
};

// The aggregate's argument as messages name it: its column, or what each
// row works out, named as Cassandra names it (fm[1], u.zip + 1).
std::string argument_text(const AggregateSpec& spec) {
  return spec.computed ? cassandra_column_name(*spec.computed, nullptr) : spec.argument;
}

// Cassandra sums varints in BigInteger and decimals in BigDecimal, exactly;
// a decimal's average is kept as it goes (avg += (x - avg) / n, each
// quotient rounded half to even at its scale), a varint's is the sum divided
// at the end, truncated.
Status accumulate_exact(const AggregateSpec& spec, Accumulator& acc, const Value& v) {
  if (acc.kind && *acc.kind != v.kind()) {
    return fail(Error::query_execution(function_name(spec.function) + " of " + argument_text(spec) +
                                       " mixes varint and decimal values"));
  }
  auto x = ExactNumber::of(v);
  if (!x) return fail(Error::internal("a varint or decimal value without its number"));
  acc.kind = v.kind();
  if (!acc.exact) acc.exact.emplace();
  ++acc.count;
  if (spec.function == AggregateKind::Avg && v.kind() == K::Decimal) {
    HX_TRY(x->subtract(*acc.exact));
    x->divide_half_even(static_cast<std::int64_t>(acc.count));
  }
  return acc.exact->add(*x);
}

// `type`: the argument column's type when known, which orders MIN and MAX.
Status accumulate(const Clock* clock, const AggregateSpec& spec, const CqlType* type, Accumulator& acc,
                  const ResultRow& row, std::uint64_t& memory) {
  if (spec.argument == "*" && !spec.computed) {
    if (spec.function == AggregateKind::Count) ++acc.count;
    return {};
  }
  Value computed;
  const Value* v = nullptr;
  if (const auto* literal = spec.computed ? std::get_if<Value>(&spec.computed->node) : nullptr) {
    // A number literal is a value of the type Cassandra gives it there:
    // SUM(2147483647) sums ints, SUM(2147483648) bigints.
    computed = arithmetic_literal(*literal, spec.computed->float_text);
    v = &computed;
  } else if (spec.computed) {
    if (clock == nullptr) return fail(Error::internal("a computed aggregate argument without a clock"));
    HX_ASSIGN_OR_RETURN(computed, evaluate_row_expression(*clock, *spec.computed, row));
    v = &computed;
  } else {
    v = row.find(spec.argument);
  }
  if (v == nullptr || v->is_null()) return {};
  bool counts_values = spec.function == AggregateKind::Count || spec.function == AggregateKind::Sum ||
                       spec.function == AggregateKind::Avg;
  if (spec.distinct && counts_values) {
    if (acc.seen == nullptr) acc.seen = std::make_unique<TupleIndex>();
    if (!acc.seen->insert({*v}).second) return {};
    memory += kAggregationEntryEstimate;
    if (memory > kMaxAggregationBytes) return fail(aggregation_memory_exceeded());
  }
  switch (spec.function) {
    case AggregateKind::Count: ++acc.count; return {};
    case AggregateKind::Sum:
    case AggregateKind::Avg: {
      // Cassandra reads a zero-length number as no number: it neither adds
      // nor counts towards an average.
      if (v->kind() == K::Empty) return {};
      if (v->kind() == K::Varint || v->kind() == K::Decimal) return accumulate_exact(spec, acc, *v);
      if (!is_numeric_kind(v->kind())) {
        return fail(Error::query_execution(function_name(spec.function) + " of " + argument_text(spec) +
                                           " needs a numeric argument, got " +
                                           std::string(value_type_name(v->kind()))));
      }
      // A column holds one kind; the widest seen decides otherwise.
      if (!acc.kind || (is_integer_kind(*acc.kind) && !is_integer_kind(v->kind())) ||
          (*acc.kind == K::Float32 && v->kind() == K::Float)) {
        acc.kind = v->kind();
      }
      if (is_integer_kind(v->kind())) {
        acc.integer_sum += integer_of(*v);
        acc.add_float(static_cast<double>(integer_of(*v)));
      } else {
        const double d = v->kind() == K::Float ? v->get<K::Float>() : v->get<K::Float32>();
        if (spec.function == AggregateKind::Avg) {
          HX_TRY(acc.add_float_to_average(d));
        } else {
          acc.add_float(d);
        }
      }
      ++acc.count;
      return {};
    }
    case AggregateKind::Min:
    case AggregateKind::Max: {
      if (!acc.kept) {
        acc.kept = *v;
        return {};
      }
      // The value kept so far is compared with the next one, and a timeuuid
      // that its type does not order is refused, the kept one first, as
      // Cassandra's MIN and MAX compare them.
      HX_TRY(check_timeuuid_versions(*acc.kept, *v, type));
      auto order = compare_stored_values(*v, *acc.kept, type);
      if (order && ((spec.function == AggregateKind::Min && *order < 0) ||
                    (spec.function == AggregateKind::Max && *order > 0))) {
        acc.kept = *v;
      }
      return {};
    }
  }
  return {};
}

// `hint`: the argument column's kind when known, for SUM and AVG of no values.
Result<std::optional<Value>> finish_aggregate(const AggregateSpec& spec, const Accumulator& acc,
                                              const std::optional<K>* hint) {
  switch (spec.function) {
    case AggregateKind::Count: return Value::bigint(static_cast<std::int64_t>(acc.count));
    case AggregateKind::Min:
    case AggregateKind::Max: return acc.kept;
    case AggregateKind::Sum:
    case AggregateKind::Avg: {
      if (acc.count == 0) return hint != nullptr && hint->has_value() ? zero_of(**hint) : std::nullopt;
      K kind = *acc.kind;
      if (acc.exact && kind == K::Decimal) return acc.exact->as_decimal();
      if (acc.exact && kind == K::Varint) {
        if (spec.function == AggregateKind::Sum) return acc.exact->as_varint();
        ExactNumber average = *acc.exact;
        average.divide_truncating(static_cast<std::int64_t>(acc.count));
        return average.as_varint();
      }
      if (is_integer_kind(kind)) {
        __int128 n = spec.function == AggregateKind::Sum ? acc.integer_sum
                                                           : acc.integer_sum / static_cast<__int128>(acc.count);
        auto out = integer_as(kind, n);
        if (!out) {
          return fail(Error::query_execution(function_name(spec.function) + " of " + argument_text(spec) +
                                             " overflows its type " + std::string(value_type_name(kind))));
        }
        return out;
      }
      double total = acc.float_total();
      double d = spec.function == AggregateKind::Sum ? total : total / static_cast<double>(acc.count);
      if (spec.function == AggregateKind::Avg && acc.overflowed_sum && !is_integer_kind(kind)) {
        ExactNumber average = *acc.overflowed_sum;
        average.divide_half_even(static_cast<std::int64_t>(acc.count));
        d = average.as_double();
      }
      if (kind == K::Float32) return Value::float32(static_cast<float>(d));
      return Value::float64(d);
    }
  }
  return std::nullopt;
}

// Sort keys need a total order even where values do not compare: null
// first, then numbers, then other kinds grouped by kind.
int sort_rank(const Value& v) {
  if (v.is_null()) return 0;
  if (is_numeric_kind(v.kind())) return 1;
  return 2 + static_cast<int>(v.kind());
}

std::weak_ordering sort_order(const Value& a, const Value& b, const CqlType* type) {
  if (auto order = compare_values(a, b, type)) return *order;
  return sort_rank(a) <=> sort_rank(b);
}

// The output row's values under the select items' names, for DISTINCT.
std::vector<Value> projected_key(const ResultRow& row, const std::vector<ColumnName>& names) {
  std::vector<Value> key;
  key.reserve(names.size());
  for (const ColumnName& name : names) {
    const Value* v = row.find(name.view());
    key.push_back(v ? *v : Value::null());
  }
  return key;
}

// Rows sorted by a stable merge sort whose pieces (runs sorted alone, then
// merges of two neighbouring runs) are short enough that the caller is
// asked whether to stop between them.
inline constexpr std::size_t kSortRun = 16384;

template <typename T, typename Less>
Status stable_sort_stoppable(std::vector<T>& items, const Less& less) {
  const std::size_t n = items.size();
  const auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(std::min(i, n)); };
  for (std::size_t start = 0; start < n; start += kSortRun) {
    HX_TRY(check_interrupt());
    std::stable_sort(at(start), at(start + kSortRun), less);
  }
  for (std::size_t width = kSortRun; width < n; width *= 2) {
    for (std::size_t start = 0; start + width < n; start += 2 * width) {
      HX_TRY(check_interrupt());
      std::inplace_merge(at(start), at(start + width), at(start + 2 * width), less);
    }
  }
  return {};
}

}  // namespace

std::size_t group_hash(std::span<const std::uint8_t> partition_key, std::span<const Value* const> values) {
  std::size_t hash = mix(values.size(), bytes_hash(partition_key));
  for (const Value* v : values) hash = mix(hash, v != nullptr ? hash_value(*v) : hash_value(Value::null()));
  return murmur3_fmix(hash);
}

Result<std::vector<ResultRow>> filter_rows(const Clock& clock, const cql::WhereCondition& condition,
                                           std::vector<ResultRow> rows, const ColumnTypes* types) {
  std::vector<ResultRow> kept;
  kept.reserve(rows.size());
  InterruptPoll poll;
  for (ResultRow& row : rows) {
    HX_TRY(poll.step());
    HX_ASSIGN_OR_RETURN(bool keep, evaluate_condition(clock, condition, row, types));
    if (keep) kept.push_back(std::move(row));
  }
  return kept;
}

bool counts_every_row(const AggregateSpec& aggregate) {
  if (aggregate.function != AggregateKind::Count || aggregate.argument != "*" || aggregate.distinct) return false;
  if (!aggregate.computed) return true;
  const auto* literal = std::get_if<Value>(&aggregate.computed->node);
  return literal != nullptr && !literal->is_null();
}

// Each group's entries lie in arrays of all the groups, a group's at its
// index times their count a group.
struct RowAggregator::Groups {
  explicit Groups(std::size_t width) : keys(width) {}

  // Adds the entries of a new group, whose first row comes next.
  void add_group(std::size_t aggregates) {
    accumulators.resize(accumulators.size() + aggregates);
    partitions.emplace_back();
    first_rows.emplace_back();
  }
  std::size_t count() const { return partitions.size(); }

  // A group is a partition, by its key's bytes, and within it a prefix of
  // clustering values, by their type's order, as Cassandra's group maker
  // tells groups apart: 1 and 1.0 of a decimal column are one group, shown
  // by its first row. Without GROUP BY the one group is not looked up.
  GroupIndex keys;
  // Each group's first row's partition, once it has one: a group lies in
  // one partition (GROUP BY starts at the partition key), so its answer
  // keeps that partition for a PER PARTITION LIMIT after it.
  std::vector<std::optional<PartitionKeyRef>> partitions;
  // SELECT * with GROUP BY and no aggregate answers with each group's
  // first row itself: kept whole, only then.
  std::vector<std::optional<ResultRow>> first_rows;
  std::vector<Accumulator> accumulators;  // spec.aggregates' a group
  // The first row's values of spec.first_row_columns, then of
  // spec.first_row_expressions, a group's once its first row came.
  std::vector<Value> first_values;
  // The looked-up values of a row, reused.
  std::vector<const Value*> lookup;
  std::uint64_t memory = 0;
};

RowAggregator::RowAggregator(const AggregationSpec& spec, const AggregateArguments& arguments, const Clock* clock)
    : spec_(spec), arguments_(arguments), clock_(clock),
      groups_(std::make_unique<Groups>(spec.group_by_columns.size())) {
  // Without GROUP BY there is exactly one group, present even over no rows.
  if (spec_.group_by_columns.empty()) groups_->add_group(spec_.aggregates.size());
}

RowAggregator::~RowAggregator() = default;

Status RowAggregator::add(const ResultRow& row) {
  Groups& g = *groups_;
  std::size_t group = 0;
  if (!spec_.group_by_columns.empty()) {
    // GROUP BY starts at the partition key, and Cassandra tells partitions
    // apart by their keys' bytes: NaNs of other bits are other partitions,
    // though Double.compare has them equal. The clustering columns after it
    // compare as values, as its clustering comparator has them.
    g.lookup.clear();
    for (const std::string& column : spec_.group_by_columns) g.lookup.push_back(row.find(column));
    auto [index, added] = g.keys.insert(row.partition_key, g.lookup);
    group = index;
    if (added) {
      g.add_group(spec_.aggregates.size());
      g.memory += kAggregationEntryEstimate;
      if (g.memory > kMaxAggregationBytes) return fail(aggregation_memory_exceeded());
    }
  }
  if (!g.partitions[group]) {
    // The group's first row: groups start in order, so its values follow
    // those of the groups before it.
    g.partitions[group] = row.partition_key;
    if (spec_.whole_first_row && spec_.aggregates.empty()) g.first_rows[group] = row;
    HX_TRY(first_row_values(row, g.first_values));
  }
  const std::size_t aggregates = spec_.aggregates.size();
  for (std::size_t a = 0; a < aggregates; ++a) {
    const CqlType* type = a < arguments_.size() ? arguments_[a].type.get() : nullptr;
    HX_TRY(accumulate(clock_, spec_.aggregates[a], type, g.accumulators[group * aggregates + a], row, g.memory));
  }
  return {};
}

Status RowAggregator::first_row_values(const ResultRow& row, std::vector<Value>& out) const {
  for (const auto& [source, output] : spec_.first_row_columns) {
    const Value* v = row.find(source);
    out.push_back(v ? *v : Value::null());
  }
  for (const auto& [item, output] : spec_.first_row_expressions) {
    if (clock_ == nullptr) return fail(Error::internal("an item worked out from a row without a clock"));
    HX_ASSIGN_OR_RETURN(Value value, evaluate_row_expression(*clock_, item, row));
    out.push_back(std::move(value));
  }
  return {};
}

void RowAggregator::add_counted(std::uint64_t rows) {
  const std::size_t aggregates = spec_.aggregates.size();
  for (std::size_t i = 0; i < groups_->accumulators.size(); ++i) {
    if (counts_every_row(spec_.aggregates[i % aggregates])) groups_->accumulators[i].count += rows;
  }
}

Result<std::vector<ResultRow>> RowAggregator::finish() {
  Groups& g = *groups_;
  // One shape for every output row: a slot for each select item, in select
  // order, then one for each value no item shows (a key left out of the
  // list, the hidden parts of items on aggregates). Without items each
  // value has the slot of its name, a later equal name sharing it.
  constexpr std::size_t kNone = RowShape::npos;
  auto shape = std::make_shared<RowShape>();
  const std::size_t first_columns = spec_.first_row_columns.size();
  const std::size_t keys = std::min(spec_.group_by_columns.size(), spec_.group_by_keys.size());
  std::vector<std::size_t> key_slots(keys, kNone);
  std::vector<std::size_t> first_slots(first_columns + spec_.first_row_expressions.size(), kNone);
  std::vector<std::size_t> aggregate_slots(spec_.aggregates.size(), kNone);
  std::vector<std::size_t> computed_slots(spec_.aggregated_expressions.size(), kNone);
  // (from, to): a second item of one value (SELECT k, k ... GROUP BY k).
  std::vector<std::pair<std::size_t, std::size_t>> copies;
  for (const AggregateItem& item : spec_.items) {
    std::vector<std::size_t>* slots = &aggregate_slots;
    std::size_t index = item.index;
    switch (item.source) {
      case AggregateSource::GroupKey: slots = &key_slots; break;
      case AggregateSource::FirstRowColumn: slots = &first_slots; break;
      case AggregateSource::FirstRowExpression:
        slots = &first_slots;
        index += first_columns;
        break;
      case AggregateSource::Aggregate: break;
      case AggregateSource::AggregatedExpression: slots = &computed_slots; break;
    }
    if (index >= slots->size()) return fail(Error::internal("an aggregated item outside its source"));
    const std::size_t slot = shape->append(ColumnName(item.name));
    if ((*slots)[index] == kNone) {
      (*slots)[index] = slot;
    } else {
      copies.emplace_back((*slots)[index], slot);
    }
  }
  auto own_slots = [&](std::vector<std::size_t>& slots, const auto& name_of) {
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (slots[k] == kNone) slots[k] = shape->add(ColumnName(name_of(k)));
    }
  };
  own_slots(key_slots, [&](std::size_t k) -> const std::string& { return spec_.group_by_keys[k]; });
  own_slots(first_slots, [&](std::size_t k) -> const std::string& {
    return k < first_columns ? spec_.first_row_columns[k].second : spec_.first_row_expressions[k - first_columns].second;
  });
  own_slots(aggregate_slots, [&](std::size_t k) -> const std::string& { return spec_.aggregates[k].output_name; });
  own_slots(computed_slots, [&](std::size_t k) -> const std::string& { return spec_.aggregated_expressions[k].second; });
  // Items on aggregates read the hidden aggregates and first-row items,
  // which leave the row once the items are worked out.
  std::vector<std::size_t> hidden_slots;
  if (!spec_.aggregated_expressions.empty()) {
    if (clock_ == nullptr) return fail(Error::internal("an item worked out on aggregates without a clock"));
    for (std::size_t k = 0; k < spec_.first_row_expressions.size(); ++k) {
      if (is_hidden_output(spec_.first_row_expressions[k].second)) hidden_slots.push_back(first_slots[first_columns + k]);
    }
    for (std::size_t a = 0; a < spec_.aggregates.size(); ++a) {
      if (is_hidden_output(spec_.aggregates[a].output_name)) hidden_slots.push_back(aggregate_slots[a]);
    }
  }
  const RowShapePtr row_shape = std::move(shape);

  std::vector<ResultRow> out;
  out.reserve(g.count());
  InterruptPoll poll;
  const std::size_t first_width = first_columns + spec_.first_row_expressions.size();
  const std::size_t aggregates = spec_.aggregates.size();
  for (std::size_t i = 0; i < g.count(); ++i) {
    HX_TRY(poll.step());
    if (g.first_rows[i]) {
      out.push_back(std::move(*g.first_rows[i]));
      continue;
    }
    ResultRow row;
    row.values = RowValues(row_shape);
    if (g.partitions[i]) {
      row.partition_key = *g.partitions[i];
    } else {
      // The one group over no rows: what reads a row reads no values, as
      // Cassandra works it out (toJson of nothing is the text null).
      HX_TRY(first_row_values(ResultRow{}, g.first_values));
    }
    for (std::size_t k = 0; k < key_slots.size() && k < g.keys.width(); ++k) {
      if (const Value& key = g.keys.value(i, k); !key.is_null()) row.values.set(key_slots[k], key);
    }
    for (std::size_t k = 0; k < first_width; ++k) {
      Value& first = g.first_values[i * first_width + k];
      if (!first.is_null()) row.values.set(first_slots[k], std::move(first));
    }
    for (std::size_t a = 0; a < spec_.aggregates.size(); ++a) {
      const std::optional<K>* hint = a < arguments_.size() ? &arguments_[a].kind : nullptr;
      HX_ASSIGN_OR_RETURN(auto value, finish_aggregate(spec_.aggregates[a], g.accumulators[i * aggregates + a], hint));
      if (value && !value->is_null()) row.values.set(aggregate_slots[a], std::move(*value));
    }
    std::vector<Value> computed;
    computed.reserve(computed_slots.size());
    for (const auto& [item, output] : spec_.aggregated_expressions) {
      HX_ASSIGN_OR_RETURN(Value value, evaluate_row_expression(*clock_, item, row));
      computed.push_back(std::move(value));
    }
    for (std::size_t slot : hidden_slots) row.values.take(slot);
    for (std::size_t k = 0; k < computed.size(); ++k) {
      if (!computed[k].is_null()) row.values.set(computed_slots[k], std::move(computed[k]));
    }
    for (const auto& [from, to] : copies) {
      if (const Value* v = row.values.at_slot(from)) row.values.set(to, Value(*v));
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<ResultRow>> aggregate_rows(const AggregationSpec& spec, std::vector<ResultRow> rows,
                                              const AggregateArguments& arguments, const Clock* clock) {
  RowAggregator aggregator(spec, arguments, clock);
  InterruptPoll poll;
  for (const ResultRow& row : rows) {
    HX_TRY(poll.step());
    HX_TRY(aggregator.add(row));
  }
  return aggregator.finish();
}

Result<std::vector<ResultRow>> sort_rows(const Clock& clock, const std::vector<cql::OrderByItem>& items,
                                         std::vector<ResultRow> rows, const ColumnTypes* types) {
  std::vector<const CqlType*> key_types;
  key_types.reserve(items.size());
  for (const cql::OrderByItem& item : items) key_types.push_back(types != nullptr ? types->of(item.expression) : nullptr);
  struct Entry {
    std::vector<Value> keys;
    std::size_t row;
  };
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  InterruptPoll poll;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    HX_TRY(poll.step());
    Entry entry{{}, r};
    entry.keys.reserve(items.size());
    for (const cql::OrderByItem& item : items) {
      auto key = evaluate_row_expression(clock, item.expression, rows[r], types);
      entry.keys.push_back(key ? std::move(*key) : Value::null());
    }
    entries.push_back(std::move(entry));
  }
  // Rows are compared only when there are two: then a timeuuid its type
  // does not order is refused, as Cassandra's comparator refuses it.
  if (entries.size() > 1) {
    for (const Entry& entry : entries) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        HX_TRY(check_timeuuid_versions(entry.keys[i], entry.keys[i], key_types[i]));
      }
    }
  }
  // Cassandra orders by each column's declared type (reversed where the
  // column is declared DESC), null first, and reverses that order whole
  // where the ORDER BY runs against it: a null comes first where an item
  // goes its column's declared way, last where it goes the other.
  std::vector<bool> nulls_first;
  nulls_first.reserve(items.size());
  for (const cql::OrderByItem& item : items) {
    nulls_first.push_back(item.descending == (types != nullptr && types->reversed(item.expression)));
  }
  HX_TRY(stable_sort_stoppable(entries, [&](const Entry& a, const Entry& b) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (a.keys[i].is_null() != b.keys[i].is_null()) return a.keys[i].is_null() == nulls_first[i];
      auto order = items[i].descending ? sort_order(b.keys[i], a.keys[i], key_types[i])
                                       : sort_order(a.keys[i], b.keys[i], key_types[i]);
      if (order != 0) return order < 0;
    }
    return false;
  }));
  std::vector<ResultRow> out;
  out.reserve(rows.size());
  for (Entry& entry : entries) out.push_back(std::move(rows[entry.row]));
  return out;
}

Result<std::vector<ResultRow>> limit_rows_per_partition(std::uint64_t limit, std::vector<ResultRow> rows) {
  std::unordered_map<std::string, std::uint64_t> counts;
  std::vector<ResultRow> kept;
  InterruptPoll poll;
  for (ResultRow& row : rows) {
    HX_TRY(poll.step());
    std::string key(reinterpret_cast<const char*>(row.partition_key.data()), row.partition_key.size());
    std::uint64_t& count = counts[key];
    if (count >= limit) continue;
    ++count;
    kept.push_back(std::move(row));
  }
  return kept;
}

std::vector<ResultRow> limit_rows(const LimitStep& step, std::vector<ResultRow> rows) {
  std::uint64_t offset = step.offset.value_or(0);
  if (offset >= rows.size()) return {};
  std::uint64_t available = rows.size() - offset;
  std::uint64_t count = step.limit ? std::min(*step.limit, available) : available;
  auto first = rows.begin() + static_cast<std::ptrdiff_t>(offset);
  return std::vector<ResultRow>(std::make_move_iterator(first),
                                std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
}

Result<std::vector<ResultRow>> project_rows(const Clock& clock, const ProjectStep& step, std::vector<ResultRow> rows,
                                            const ColumnTypes* types) {
  bool plain = std::all_of(step.items.begin(), step.items.end(),
                           [](const cql::SelectExpression& e) {
                             const auto* column = std::get_if<cql::ColumnRef>(&e.node);
                             return column != nullptr && !column->table;
                           });
  std::vector<ColumnName> names;
  names.reserve(step.items.size());
  for (const std::string& name : output_names(step.items, nullptr)) names.emplace_back(name);
  // SELECT DISTINCT answers one row a partition, the first read, whatever
  // its items work out to (pk % 2 of two partitions is two rows, as is a
  // static column of two partitions that hold the same value); a row no
  // partition gave is kept once by its selected values.
  // A partition's rows come one after the other and share their key: only
  // the first row of each is looked up among the partitions seen.
  std::unordered_set<std::string> partitions;
  PartitionKeyRef last;
  TupleIndex seen;
  auto repeats_partition = [&](const ResultRow& row) {
    if (row.partition_key.empty()) return false;
    if (row.partition_key == last) return true;
    last = row.partition_key;
    return !partitions.emplace(reinterpret_cast<const char*>(row.partition_key.data()), row.partition_key.size())
                .second;
  };
  auto repeats_values = [&](const ResultRow& projected) {
    return projected.partition_key.empty() && !seen.insert(projected_key(projected, names)).second;
  };

  if (plain) {
    // The rows keep their shape; the slots of columns not selected are
    // emptied, worked out once per shape (a step's rows share one).
    std::unordered_set<std::string_view> selected;
    for (const ColumnName& name : names) selected.insert(name.view());
    const RowShape* known = nullptr;
    std::vector<std::size_t> dropped;
    std::size_t kept = 0;
    InterruptPoll poll;
    for (ResultRow& row : rows) {
      HX_TRY(poll.step());
      const RowShape* shape = row.values.shape().get();
      if (shape != known || known == nullptr) {
        known = shape;
        dropped.clear();
        for (std::size_t slot = 0; shape != nullptr && slot < shape->size(); ++slot) {
          if (!selected.contains(shape->name(slot).view())) dropped.push_back(slot);
        }
      }
      if (step.distinct && (repeats_partition(row) || repeats_values(row))) continue;
      for (const std::size_t slot : dropped) row.values.take(slot);
      if (&rows[kept] != &row) rows[kept] = std::move(row);
      ++kept;
    }
    rows.resize(kept);
    return rows;
  }

  // Every item has a slot of its own, a later one of an earlier one's name
  // too: a row never loses a column to a name it shares.
  auto built = std::make_shared<RowShape>();
  std::vector<std::size_t> slots;
  slots.reserve(names.size());
  for (const ColumnName& name : names) slots.push_back(built->append(name));
  const RowShapePtr shape = std::move(built);
  std::vector<ResultRow> out;
  out.reserve(rows.size());
  InterruptPoll poll;
  for (ResultRow& row : rows) {
    HX_TRY(poll.step());
    if (step.distinct && repeats_partition(row)) continue;
    ResultRow projected;
    projected.values = RowValues(shape);
    for (std::size_t i = 0; i < step.items.size(); ++i) {
      HX_ASSIGN_OR_RETURN(Value value, evaluate_row_expression(clock, step.items[i], row, types));
      if (value.is_null()) {
        projected.values.take(slots[i]);
      } else {
        projected.values.set(slots[i], std::move(value));
      }
    }
    if (step.distinct && row.partition_key.empty() && repeats_values(projected)) continue;
    out.push_back(std::move(projected));
  }
  return out;
}

Result<std::vector<ResultRow>> apply_row_step(const Clock& clock, const SelectPlanStep& step,
                                              std::vector<ResultRow> rows,
                                              const AggregateArguments& arguments, const ColumnTypes* types) {
  return std::visit(
      [&](const auto& s) -> Result<std::vector<ResultRow>> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ScanStep>) {
          return fail(Error::internal("the Scan step reads storage; it is not a row step"));
        } else if constexpr (std::is_same_v<T, FilterStep>) {
          return filter_rows(clock, s.condition, std::move(rows), types);
        } else if constexpr (std::is_same_v<T, SortStep>) {
          return sort_rows(clock, s.items, std::move(rows), types);
        } else if constexpr (std::is_same_v<T, AggregateStep>) {
          return aggregate_rows(s.spec, std::move(rows), arguments, &clock);
        } else if constexpr (std::is_same_v<T, LimitStep>) {
          return limit_rows(s, std::move(rows));
        } else if constexpr (std::is_same_v<T, PerPartitionLimitStep>) {
          return limit_rows_per_partition(s.limit, std::move(rows));
        } else {
          return project_rows(clock, s, std::move(rows), types);
        }
      },
      step);
}

}  // namespace hx::query
