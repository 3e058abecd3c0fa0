#include "format/rows/column_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "format/values/cell_value.h"
#include "types/grown_user_types.h"
#include "types/readd_compatibility.h"

namespace hx {

namespace {

Result<ColumnInfo> make_column(std::string name, CqlType type, bool in_schema, std::string_view keyspace) {
  ColumnInfo c;
  c.name = std::move(name);
  c.in_schema = in_schema;
  switch (type.kind) {
    case CqlType::Kind::List:
      c.complex = ComplexKind::List;
      c.path_type = CqlType(CqlType::Kind::TimeUuid);
      c.value_type = type.args.at(0);
      break;
    case CqlType::Kind::Set:
      c.complex = ComplexKind::Set;
      c.path_type = type.args.at(0);
      break;
    case CqlType::Kind::Map:
      c.complex = ComplexKind::Map;
      c.path_type = type.args.at(0);
      c.value_type = type.args.at(1);
      break;
    case CqlType::Kind::Udt:
      c.complex = ComplexKind::Udt;
      c.path_type = CqlType(CqlType::Kind::SmallInt);
      c.field_types = type.args;
      c.field_names = type.field_names;
      c.udt_keyspace = std::string(keyspace);
      break;
    default:
      c.fixed_length = fixed_value_length(type);
      break;
  }
  c.type = std::move(type);
  return c;
}

// The drop times the schema records, on the columns they name.
void mark_dropped_columns(ColumnLayout& layout, const TableSchema* schema) {
  if (schema == nullptr || schema->dropped_columns.empty()) return;
  for (auto* columns : {&layout.regular, &layout.statics}) {
    for (ColumnInfo& c : *columns) {
      const auto dropped = schema->dropped_columns.find(c.name);
      if (dropped == schema->dropped_columns.end()) continue;
      c.dropped_at = dropped->second;
      layout.drops_columns = true;
    }
  }
}

}  // namespace

Result<ColumnLayout> ColumnLayout::build(const SerializationHeader* header, const TableSchema* schema,
                                         const UdtRegistry* udts, std::string_view keyspace) {
  ColumnLayout layout;
  // Header types come from outside: read here, user types filled in.
  auto type_of = [&](std::string_view text) -> Result<CqlType> {
    HX_ASSIGN_OR_RETURN(CqlType type, parse_cql_type(text));
    if (udts == nullptr) return type;
    return udts->resolve_user_types(type, keyspace);
  };
  // Schema columns carry the trees their table was registered with.
  auto column_type_of = [&](const auto& column) -> Result<CqlType> {
    HX_ASSIGN_OR_RETURN(const CqlTypeRef type, checked_column_type(column.type, column.data_type, udts, keyspace));
    return *type;
  };
  auto wrap = [](std::string_view column, const Error& e) {
    return Error::make(e.kind(), fmt::format("column '{}': {}", column, e.message()));
  };
  // A user type that gained fields since the generation was written is read
  // as the table declares it now: the generation's values end before the
  // added fields, which read as null, as Cassandra reads them with its
  // current type. So is one the table declares under other names (its
  // own, its fields'): the values take the table's names.
  auto as_declared = [&](CqlType written, const auto* declared) -> CqlType {
    if (declared == nullptr) return written;
    auto type = column_type_of(*declared);
    if (!type || *type == written || !reads_as_renamed(written, *type)) return written;
    return std::move(*type);
  };

  // A column dropped and added again with another type that reads the
  // dropped one's cells (text read as blob, ascii as text, ...): its cells
  // are framed alike under both, and Cassandra reads every one with the
  // table's type, those written before the drop (which are not shown) and
  // those written after it (which are).
  auto as_readded = [&](CqlType written, const ColumnSchema* declared) -> CqlType {
    if (declared == nullptr || !schema->dropped_columns.contains(declared->name)) {
      return as_declared(std::move(written), declared);
    }
    auto type = column_type_of(*declared);
    if (!type || *type == written) return written;
    if (reads_as_renamed(written, *type) || readd_verdict(*type, written) == ReaddVerdict::Accepted) {
      return std::move(*type);
    }
    return written;
  };

  std::vector<std::reference_wrapper<const ClusteringColumn>> schema_clustering;
  std::unordered_map<std::string_view, const ColumnSchema*> schema_columns;
  if (schema != nullptr) {
    schema_clustering = schema->clustering_keys_by_position();
    for (const ColumnSchema& c : schema->columns) schema_columns.emplace(c.name, &c);
  }

  const bool from_header = header != nullptr && (!header->columns.empty() || !header->clustering_columns.empty() ||
                                                 !header->partition_key_columns.empty());
  if (from_header) {
    // The schema's name for each header key column, by position (the last
    // key of a position wins), looked up once: a key of N components is
    // named in time linear in N.
    std::vector<const std::string*> declared_key_names(header->partition_key_columns.size(), nullptr);
    if (schema != nullptr) {
      for (const KeyColumn& k : schema->partition_keys) {
        if (k.position < declared_key_names.size()) declared_key_names[k.position] = &k.name;
      }
    }
    for (size_t i = 0; i < header->partition_key_columns.size(); ++i) {
      const HeaderColumn& h = header->partition_key_columns[i];
      auto t = type_of(h.column_type);
      if (!t) return fail(wrap(h.name, t.error()));
      layout.partition_key_types.push_back(std::move(*t));
      layout.partition_key_names.push_back(declared_key_names[i] != nullptr ? *declared_key_names[i] : h.name);
    }
    for (size_t i = 0; i < header->clustering_columns.size(); ++i) {
      const HeaderColumn& h = header->clustering_columns[i];
      ClusteringInfo c;
      const ClusteringColumn* declared = i < schema_clustering.size() ? &schema_clustering[i].get() : nullptr;
      c.name = declared != nullptr ? declared->name : h.name;
      auto t = type_of(h.column_type);
      if (!t) return fail(wrap(c.name, t.error()));
      c.type = as_declared(std::move(*t), declared);
      c.fixed_length = fixed_value_length(c.type);
      c.descending = h.is_reversed;
      layout.clustering.push_back(std::move(c));
    }
    for (const HeaderColumn& h : header->columns) {
      auto t = type_of(h.column_type);
      if (!t) return fail(wrap(h.name, t.error()));
      const auto declared = schema_columns.find(h.name);
      const bool in_schema = schema == nullptr || declared != schema_columns.end();
      const ColumnSchema* declared_column = declared == schema_columns.end() ? nullptr : declared->second;
      HX_ASSIGN_OR_RETURN(ColumnInfo c,
                          make_column(h.name, as_readded(std::move(*t), declared_column), in_schema, keyspace));
      (h.is_static ? layout.statics : layout.regular).push_back(std::move(c));
    }
    mark_dropped_columns(layout, schema);
    return layout;
  }

  if (schema == nullptr) {
    return fail(Error::schema("no serialization header columns and no table schema to decode rows with"));
  }
  for (const auto& k : sort_key_columns_by_position(schema->partition_keys)) {
    auto t = column_type_of(k.get());
    if (!t) return fail(wrap(k.get().name, t.error()));
    layout.partition_key_names.push_back(k.get().name);
    layout.partition_key_types.push_back(std::move(*t));
  }
  for (const auto& k : schema_clustering) {
    ClusteringInfo c;
    c.name = k.get().name;
    auto t = column_type_of(k.get());
    if (!t) return fail(wrap(c.name, t.error()));
    c.type = std::move(*t);
    c.fixed_length = fixed_value_length(c.type);
    c.descending = k.get().order == ClusteringOrder::Desc;
    layout.clustering.push_back(std::move(c));
  }
  // Cassandra's order within each kind: simple columns, then complex ones,
  // each by name bytes.
  // Key columns are told apart by name through one set, so that a table of
  // N key columns is laid out in time linear in N.
  std::unordered_set<std::string_view> key_names;
  key_names.reserve(schema->partition_keys.size() + schema->clustering_keys.size());
  for (const KeyColumn& k : schema->partition_keys) key_names.insert(k.name);
  for (const ClusteringColumn& k : schema->clustering_keys) key_names.insert(k.name);
  std::vector<ColumnInfo> simple[2], complex[2];
  for (const ColumnSchema& s : schema->columns) {
    if (key_names.contains(s.name)) continue;
    auto t = column_type_of(s);
    if (!t) return fail(wrap(s.name, t.error()));
    HX_ASSIGN_OR_RETURN(ColumnInfo c, make_column(s.name, std::move(*t), true, keyspace));
    const int kind = s.is_static ? 1 : 0;
    (c.complex == ComplexKind::None ? simple : complex)[kind].push_back(std::move(c));
  }
  for (int kind = 0; kind < 2; ++kind) {
    auto by_name = [](const ColumnInfo& a, const ColumnInfo& b) { return a.name < b.name; };
    std::sort(simple[kind].begin(), simple[kind].end(), by_name);
    std::sort(complex[kind].begin(), complex[kind].end(), by_name);
    auto& out = kind == 0 ? layout.regular : layout.statics;
    for (auto& c : simple[kind]) out.push_back(std::move(c));
    for (auto& c : complex[kind]) out.push_back(std::move(c));
  }
  mark_dropped_columns(layout, schema);
  return layout;
}

}  // namespace hx
