#include "query/result.h"

#include "types/json_value.h"

#include <limits>

namespace hx::query {

namespace {

constexpr std::uint64_t kMaxEstimate = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxEstimate - a ? kMaxEstimate : a + b; }

std::uint64_t sum_estimates(const std::vector<Value>& values) {
  std::uint64_t total = 0;
  for (const Value& v : values) total = saturating_add(total, estimate_result_value_size(v));
  return total;
}

}  // namespace

const Value* ResultRow::find(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

std::optional<std::string_view> access_path_name(AccessPath path) {
  switch (path) {
    case AccessPath::FullScan: return "full_scan";
    case AccessPath::PartitionLookup: return "partition_lookup";
    case AccessPath::MultiPartitionLookup: return "multi_partition_lookup";
    case AccessPath::ClusteringSlice: return "clustering_slice";
    case AccessPath::MetadataPartitionLookup: return "metadata_partition_lookup";
    case AccessPath::StreamingPartitionLookup: return "streaming_partition_lookup";
    case AccessPath::Unknown: return std::nullopt;
    default: return "fallback_full_scan";
  }
}

std::uint64_t estimate_result_value_size(const Value& value) {
  using K = Value::Kind;
  switch (value.kind()) {
    case K::Null:
    case K::Boolean:
    case K::TinyInt: return 1;
    case K::SmallInt: return 2;
    case K::Integer:
    case K::Date:
    case K::Float32: return 4;
    case K::BigInt:
    case K::Counter:
    case K::Float:
    case K::Timestamp:
    case K::Time: return 8;
    case K::Duration: return 12;
    case K::Uuid:
    case K::Tombstone: return 16;
    case K::Text: return value.get<K::Text>().size();
    case K::Blob: return value.get<K::Blob>().size();
    case K::Varint: return value.get<K::Varint>().size();
    case K::Inet: return value.get<K::Inet>().size();
    case K::Decimal: return saturating_add(value.get<K::Decimal>().unscaled.size(), 4);
    case K::Json: return value.get<K::Json>()->dump().size();
    case K::List: return sum_estimates(value.get<K::List>());
    case K::Set: return sum_estimates(value.get<K::Set>());
    case K::Tuple: return sum_estimates(value.get<K::Tuple>());
    case K::Map: {
      std::uint64_t total = 0;
      for (const MapEntry& e : value.get<K::Map>()) {
        total = saturating_add(total, estimate_result_value_size(e.key));
        total = saturating_add(total, estimate_result_value_size(e.value));
      }
      return total;
    }
    case K::Udt: {
      std::uint64_t total = 0;
      for (const UdtField& f : value.get<K::Udt>().fields) {
        if (f.value) total = saturating_add(total, estimate_result_value_size(*f.value));
      }
      return total;
    }
    case K::Frozen: return estimate_result_value_size(*value.get<K::Frozen>());
    default: break;  // a kind without payload bytes
  }
  return 0;
}

Status check_result_limits(const std::vector<ResultRow>& rows, std::uint64_t max_bytes, std::uint64_t max_rows) {
  if (!rows.empty()) {
    std::uint64_t total = 0;
    for (const ResultRow& row : rows) {
      std::uint64_t estimate = 0;
      for (const auto& [name, value] : row.values) estimate = saturating_add(estimate, estimate_result_value_size(value));
      estimate = saturating_add(estimate, row.partition_key.size());
      total = saturating_add(total, estimate);
    }
    if (total > max_bytes) return fail(Error::result_too_large(max_bytes, total, rows.size()));
  }
  if (rows.size() > max_rows) return fail(Error::query_execution("Result set too large, consider adding LIMIT"));
  return {};
}

}  // namespace hx::query
