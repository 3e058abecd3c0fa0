/*
 * Finds the first difference between two declarations of one table or one user type and words it
 * for an error message. A table is flattened into entries by column name, the entries of both
 * declarations are matched by name, and the first unequal pair is rendered; user types are matched
 * field by field in order. Types are compared as parsed trees, with the prefix of the
 * declaration's own keyspace removed, while messages show them as declared. An empty result means
 * that the declarations agree; otherwise the text can be passed to `declared_twice` as the
 * difference.
 */
#include "schema/files/declarations.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "schema/ddl/table_options.h"

namespace hx {
namespace {

// A user type named with the declaration's own keyspace is the type named
// without it. The type reader takes a plain lower-case name for a custom
// type and a dotted one for a user type's: both are compared as names.
void unqualify_own_types(CqlType& type, std::string_view keyspace) {
  if (type.kind == CqlType::Kind::UdtName || type.kind == CqlType::Kind::Custom) {
    // A name in double quotes is the type's whole name.
    if (!type.quoted && type.name.size() > keyspace.size() + 1 &&
        type.name.compare(0, keyspace.size(), keyspace) == 0 && type.name[keyspace.size()] == '.') {
      // In keyspace "ks", "ks.addr" becomes "addr". The size test wants at least one character
      // after the full stop, so "ks." stays as it is, and a type of another keyspace keeps its
      // prefix.
      type.name.erase(0, keyspace.size() + 1);
    }
    type.kind = CqlType::Kind::Custom;
    // Quotes around a name without a full stop change nothing it names.
    type.quoted = type.quoted && type.name.find('.') != std::string::npos;
  }
  // Prefixes also occur inside collections and other nested types, so the arguments are normalized
  // to the same form.
  for (auto& arg : type.args) unqualify_own_types(arg, keyspace);
}

// One declared type, compared by its tree; a text that does not read is
// compared as written.
struct DeclaredType {
  std::string text;
  std::optional<CqlType> tree;

  // `text` keeps the spelling of the declaration for messages; only the tree is normalized.
  static DeclaredType of(const std::string& text, std::string_view keyspace) {
    DeclaredType out{text, std::nullopt};
    if (auto parsed = parse_cql_type(text)) {
      unqualify_own_types(*parsed, keyspace);
      out.tree = std::move(*parsed);
    }
    return out;
  }
  static DeclaredType of(const CqlType& type, std::string_view keyspace) {
    // The normalization edits in place, so it works on a copy and the caller's schema keeps its
    // qualified names.
    CqlType tree = type;
    unqualify_own_types(tree, keyspace);
    return DeclaredType{cql_type_text(type), std::move(tree)};
  }

  bool operator==(const DeclaredType& other) const {
    // If only one side parsed, the trees cannot be compared and the two texts decide.
    if (tree && other.tree) return *tree == *other.tree;
    return text == other.text;
  }
};

// What one declaration says of one column name.
struct DeclaredColumn {
  enum class Role { PartitionKey, Clustering, Static, Regular, Dropped };
  Role role = Role::Regular;
  // Counted from 0 within the partition key or within the clustering key; `describe` adds one.
  std::size_t position = 0;  // keys
  ClusteringOrder order = ClusteringOrder::Asc;
  std::optional<DeclaredType> type;   // all but Dropped
  // For a Dropped entry, when the column was dropped; for a static or regular one, the drop
  // recorded before the column was added again.
  std::optional<std::int64_t> dropped_at;

  // Position counts only for key columns and order only for clustering columns, so the
  // placeholders that other roles carry never make a difference.
  bool operator==(const DeclaredColumn& other) const {
    if (role != other.role || dropped_at != other.dropped_at || type != other.type) return false;
    if (role == Role::PartitionKey || role == Role::Clustering) {
      if (position != other.position) return false;
    }
    return role != Role::Clustering || order == other.order;
  }

  std::string describe() const {
    const std::string type_text = type ? type->text : std::string();
    switch (role) {
      case Role::PartitionKey: return fmt::format("partition key column {} of type {}", position + 1, type_text);
      case Role::Clustering:
        return fmt::format("clustering column {} of type {}, {}", position + 1, type_text,
                           order == ClusteringOrder::Desc ? "DESC" : "ASC");
      case Role::Dropped: return fmt::format("dropped at {}", dropped_at.value_or(0));
      case Role::Static:
      case Role::Regular: {
        std::string out = fmt::format("a {} column of type {}", role == Role::Static ? "static" : "regular", type_text);
        if (dropped_at) out += fmt::format(" dropped at {} and added again", *dropped_at);
        return out;
      }
    }
    return {};
  }
};

// The map finds a column by name and the vector fixes the order of reporting; `add` keeps both
// holding the same names.
struct DeclaredColumns {
  std::vector<std::string> names;  // in the order they are compared
  std::map<std::string, DeclaredColumn> by_name;

  void add(const std::string& name, DeclaredColumn column) {
    // The first entry for a name wins and a later one is ignored, so the order in which
    // `declared_columns` adds its groups decides a column's role.
    if (by_name.emplace(name, std::move(column)).second) names.push_back(name);
  }
};

// Adds partition keys, clustering keys, remaining columns and then removed columns. A name that is
// both live and removed therefore stays live.
DeclaredColumns declared_columns(const TableSchema& table) {
  DeclaredColumns out;
  const auto& keyspace = table.keyspace;
  // The rank after sorting is what gets compared, not the order in which the schema lists its
  // keys.
  const auto partition = sort_key_columns_by_position(table.partition_keys);
  for (std::size_t i = 0; i < partition.size(); ++i) {
    const KeyColumn& key = partition[i];
    out.add(key.name, {DeclaredColumn::Role::PartitionKey, i, ClusteringOrder::Asc,
                       DeclaredType::of(key.data_type, keyspace), std::nullopt});
  }
  const auto clustering = table.clustering_keys_by_position();
  for (std::size_t i = 0; i < clustering.size(); ++i) {
    const ClusteringColumn& key = clustering[i];
    out.add(key.name, {DeclaredColumn::Role::Clustering, i, key.order, DeclaredType::of(key.data_type, keyspace),
                       std::nullopt});
  }
  for (const ColumnSchema& column : table.columns) {
    if (out.by_name.contains(column.name)) continue;  // a key column
    std::optional<std::int64_t> dropped;
    if (const auto d = table.dropped_columns.find(column.name); d != table.dropped_columns.end()) dropped = d->second;
    out.add(column.name, {column.is_static ? DeclaredColumn::Role::Static : DeclaredColumn::Role::Regular, 0,
                          ClusteringOrder::Asc, DeclaredType::of(column.data_type, keyspace), dropped});
  }
  // Sorting by name makes the reported difference independent of the container's iteration order.
  std::vector<std::pair<std::string, std::int64_t>> removed(table.removed_columns.begin(), table.removed_columns.end());
  std::sort(removed.begin(), removed.end());
  for (const auto& [name, at] : removed) {
    out.add(name, {DeclaredColumn::Role::Dropped, 0, ClusteringOrder::Asc, std::nullopt, at});
  }
  return out;
}

std::string describe_or_absent(const DeclaredColumns& columns, const std::string& name) {
  const auto found = columns.by_name.find(name);
  return found == columns.by_name.end() ? std::string("not declared") : found->second.describe();
}

}  // namespace

// Checks the names of the first declaration, then those only the second has. For columns id, a
// against id, b, the result tells of 'a', absent from the second; 'b' is never reached.
std::optional<std::string> table_declaration_difference(const TableSchema& first, const TableSchema& second) {
  const DeclaredColumns a = declared_columns(first);
  const DeclaredColumns b = declared_columns(second);
  std::vector<std::string> names = a.names;
  for (const auto& name : b.names) {
    if (!a.by_name.contains(name)) names.push_back(name);
  }
  for (const auto& name : names) {
    const auto in_a = a.by_name.find(name);
    const auto in_b = b.by_name.find(name);
    if (in_a != a.by_name.end() && in_b != b.by_name.end() && in_a->second == in_b->second) continue;
    return fmt::format("column '{}' is {} in the first and {} in the second", name, describe_or_absent(a, name),
                       describe_or_absent(b, name));
  }
  // This option is looked at only once all columns agree, and only its presence counts, not its
  // value.
  const std::string compact(cql_schema::kCompactStorageOption);
  if (first.options.contains(compact) != second.options.contains(compact)) {
    return fmt::format("the {} is declared WITH COMPACT STORAGE and the {} is not",
                       first.options.contains(compact) ? "first" : "second",
                       first.options.contains(compact) ? "second" : "first");
  }
  return std::nullopt;
}

// Fields are matched by index, so swapping two of them is a difference. For fields a, b against a
// alone, index 1 is reported as field 2, "not declared" in the second.
std::optional<std::string> type_declaration_difference(const UdtDefinition& first, const UdtDefinition& second) {
  auto field = [](const UdtDefinition& type, std::size_t i) {
    if (i >= type.fields.size()) return std::string("not declared");
    return fmt::format("'{}' of type {}", type.fields[i].name, cql_type_text(type.fields[i].field_type));
  };
  for (std::size_t i = 0; i < std::max(first.fields.size(), second.fields.size()); ++i) {
    // The bounds tests come first because the loop runs to the longer list. Each side is
    // normalized with its own keyspace.
    if (i < first.fields.size() && i < second.fields.size() && first.fields[i].name == second.fields[i].name &&
        DeclaredType::of(first.fields[i].field_type, first.keyspace) ==
            DeclaredType::of(second.fields[i].field_type, second.keyspace)) {
      continue;
    }
    return fmt::format("field {} is {} in the first and {} in the second", i + 1, field(first, i), field(second, i));
  }
  return std::nullopt;
}

// The closing hint about a snapshot's schema.cql is added only when `what` is exactly "table".
Error declared_twice(std::string_view what, std::string_view name, std::string_view difference,
                     std::string_view first_place, std::string_view second_place) {
  return Error::schema(fmt::format(
      "The {} {} is declared twice, and the two declarations differ: {} (the first in {}, the second in {}). Give one "
      "declaration of it{}",
      what, name, difference, first_place, second_place,
      what == "table" ? " (a snapshot's schema.cql declares the table as the node holds it, its drops included)"
                      : ""));
}

std::string duplicate_field_message(std::string_view field, std::string_view type) {
  return fmt::format("Duplicate field name '{}' in type '{}'", field, type);
}

}  // namespace hx
