#include "write/compaction/input_headers.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/debug_quote.h"
#include "format/marshal/udt_marshal_name.h"
#include "format/statistics/repair_state.h"
#include "sstable/writer/sstable_writer.h"
#include "types/grown_user_types.h"
#include "types/readd_compatibility.h"
#include "write/compaction/input_statistics.h"

namespace hx {
namespace {

constexpr std::string_view kUserTypeMarker = "org.apache.cassandra.db.marshal.usertype(";
// TTLs a header states that say something (0 is "none", 2^31-1 a marker).
constexpr std::int64_t kLeastStatedTtl = 1;
constexpr std::int64_t kGreatestStatedTtl = 2147483646;

bool holds_user_type(std::string_view type_text) {
  std::string lowered(type_text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lowered.find(kUserTypeMarker) != std::string::npos;
}

}  // namespace

TableSchema extend_schema_from_input_headers(const TableSchema& schema,
                                             const std::vector<std::filesystem::path>& inputs) {
  std::set<std::string> known;
  for (const ColumnSchema& c : schema.columns) known.insert(c.name);
  for (const KeyColumn& k : schema.partition_keys) known.insert(k.name);
  for (const ClusteringColumn& c : schema.clustering_keys) known.insert(c.name);
  std::map<std::string, std::string> found;  // sorted by name, bytewise
  for (const std::filesystem::path& input : inputs) {
    const std::optional<InputStatistics> stats = read_input_statistics(input);
    if (!stats) continue;
    for (const HeaderColumn& c : stats->metadata.header.columns) {
      if (!c.is_static || known.contains(c.name)) continue;
      found.emplace(c.name, c.column_type);  // the first input's type stays
    }
  }
  TableSchema out = schema;
  for (const auto& [name, type] : found) out.columns.push_back(ColumnSchema{name, type, true, true, {}});
  return out;
}

Status check_udt_encoding_agreement(TableSchema& schema, const std::vector<std::filesystem::path>& inputs,
                                    const UdtRegistry* udts) {
  std::map<std::string, std::set<std::string>> user_typed;
  std::set<std::string> plainly_typed;
  std::set<std::string> stored;
  for (const std::filesystem::path& input : inputs) {
    const std::optional<InputStatistics> stats = read_input_statistics(input);
    if (!stats) {
      return fail(Error::storage(fmt::format(
          "cannot read {} to check how the compaction inputs encode user-type columns; refusing to compact",
          statistics_path_for(input.string()))));
    }
    for (const HeaderColumn& c : stats->metadata.header.columns) {
      stored.insert(c.name);
      if (holds_user_type(c.column_type)) {
        user_typed[c.name].insert(c.column_type);
      } else {
        plainly_typed.insert(c.name);
      }
    }
  }
  // A column dropped as a user type and added back with a type that holds
  // none (the tuple of its fields, a blob) is read from every input with the
  // schema's type, which the output is written with.
  std::set<std::string> readded_without_user_type;
  for (const ColumnSchema& c : schema.columns) {
    if (!schema.dropped_columns.contains(c.name)) continue;
    const CqlTypeRef type = column_type(c);
    if (type && !hx::holds_user_type(with_user_type_names(*type))) readded_without_user_type.insert(c.name);
  }
  for (const std::string& name : readded_without_user_type) user_typed.erase(name);
  std::vector<std::string> disagreeing;
  for (const auto& [name, types] : user_typed) {
    if (types.size() > 1 || plainly_typed.contains(name)) disagreeing.push_back(name);
  }
  if (!disagreeing.empty()) {
    std::vector<std::string> quoted;
    for (const std::string& name : disagreeing) quoted.push_back(debug_quote(name));
    return fail(Error::invalid_input(fmt::format(
        "compaction inputs disagree on the encoding of UDT column(s) [{}]: some store complex UserType cells and "
        "others a simple cell (or a different UDT definition). Refusing to compact to avoid data loss; rewrite the "
        "divergent SSTable(s) first.",
        fmt::join(quoted, ", "))));
  }
  for (ColumnSchema& c : schema.columns) {
    if (const auto it = user_typed.find(c.name); it != user_typed.end()) {
      // The type the inputs store is the one the output is written with,
      // not the schema's (a user type that has gained fields since): the
      // tree is read again from it, so that the values are written as the
      // header says.
      c.data_type = *it->second.begin();
      c.type = CqlTypeRef();
    } else if (!stored.contains(c.name) && udts != nullptr) {
      HX_ASSIGN_OR_RETURN(auto name, cql_type_marshal_name(c.data_type, schema.keyspace, *udts));
      if (name) c.data_type = std::move(*name);
    }
  }
  return {};
}

EncodingMinima read_input_headers(const std::vector<std::filesystem::path>& inputs) {
  std::int64_t min_timestamp = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_ttl = std::numeric_limits<std::int32_t>::max();
  std::int64_t min_ldt = std::numeric_limits<std::int32_t>::max();
  bool ttl_set = false;
  bool ldt_set = false;
  for (const std::filesystem::path& input : inputs) {
    const std::optional<InputStatistics> stats = read_input_statistics(input);
    if (!stats) continue;
    const StatisticsMetadata& m = stats->metadata;
    min_timestamp = std::min(min_timestamp, m.min_timestamp);
    if (m.min_ttl && *m.min_ttl >= kLeastStatedTtl && *m.min_ttl <= kGreatestStatedTtl) {
      min_ttl = std::min(min_ttl, *m.min_ttl);
      ttl_set = true;
    }
    // Inputs without tombstones say nothing of deletion times; one whose
    // STATS cannot be read might hold some.
    if (!stats->stats || !stats->stats->tombstone_drop_times.empty()) {
      min_ldt = std::min(min_ldt, m.min_local_deletion_time);
      ldt_set = true;
    }
  }
  const EncodingMinima epochs = EncodingMinimaCollector().minima();
  EncodingMinima out = epochs;
  if (min_timestamp != std::numeric_limits<std::int64_t>::max()) out.min_timestamp = min_timestamp;
  if (ttl_set) out.min_ttl = static_cast<std::int32_t>(min_ttl);
  if (ldt_set) out.min_local_deletion_time = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                   min_ldt, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  return out;
}

}  // namespace hx
