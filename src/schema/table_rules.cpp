#include "schema/table_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "schema/ddl/table_options.h"
#include "schema/udt_references.h"
#include "types/cql_type_parser.h"
#include "types/readd_compatibility.h"

namespace hx {
namespace {

// The option that sets a table's default time to live.
constexpr std::string_view kDefaultTimeToLiveOption = "default_time_to_live";

// How far a check got: on to the next, or stopped where its verdict needs
// the user types' definitions, which the caller does not have.
enum class Reach { On, Stopped };
using Checked = Result<Reach>;

bool is_collection(const CqlType& type) {
  return type.kind == CqlType::Kind::List || type.kind == CqlType::Kind::Set || type.kind == CqlType::Kind::Map;
}

// Java's ByteBuffer order of names, its bytes compared signed: the order of
// Cassandra's map of a table's columns.
bool before_in_bytes(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<signed char>(x) < static_cast<signed char>(y);
  });
}

class TableRules {
 public:
  TableRules(const TableSchema& table, const UdtRegistry* udts) : table_(table), udts_(udts) {
    columns_.reserve(table.columns.size());
    for (const ColumnSchema& c : table.columns) columns_.try_emplace(c.name, &c);
    for (const KeyColumn& k : table.partition_keys) key_names_.insert(k.name);
    for (const ClusteringColumn& k : table.clustering_keys) key_names_.insert(k.name);
    for (const ColumnSchema& c : table.columns) {
      if (!key_names_.contains(c.name)) others_.push_back(&c);
    }
    std::stable_sort(others_.begin(), others_.end(),
                     [](const ColumnSchema* a, const ColumnSchema* b) { return before_in_bytes(a->name, b->name); });
  }

  Status run() {
    for (Checked (TableRules::*step)() : {&TableRules::user_type_columns, &TableRules::key_columns,
                                          &TableRules::clustering_order, &TableRules::static_and_compact,
                                          &TableRules::counters}) {
      HX_ASSIGN_OR_RETURN(const Reach reach, (this->*step)());
      if (reach == Reach::Stopped) return undeclared_keys();
    }
    return {};
  }

 private:
  static Checked refuse(std::string message) { return fail(Error::schema(std::move(message))); }

  // The column's type; nothing for a text that does not read, which the
  // schema's validation reports.
  static std::optional<CqlType> type_of(const ColumnSchema& column) {
    auto type = parse_cql_type(column.data_type);
    if (!type) return std::nullopt;
    return std::move(*type);
  }

  // The type with its user types filled in; nothing without the types, or
  // when they cannot be (a cycle, a type past the bound), which the
  // registration reports.
  std::optional<CqlType> resolved(const CqlType& type) const {
    if (udts_ == nullptr) return std::nullopt;
    auto filled = udts_->resolve_user_types(type, table_.keyspace);
    if (!filled) return std::nullopt;
    return std::move(*filled);
  }

  // The user type a column's type is when it is one not frozen: its
  // definition filled in, or nothing where that needs the user types. A
  // name that stays unknown is no user type here (the registration refuses
  // it before).
  enum class Unfrozen { No, UserType, Unknown };
  Unfrozen unfrozen_user_type(const CqlType& type, std::optional<CqlType>& definition) const {
    if (type.kind == CqlType::Kind::Udt) {
      definition = type;
      return Unfrozen::UserType;
    }
    if (!is_user_type_reference(type)) return Unfrozen::No;
    if (udts_ == nullptr) return Unfrozen::Unknown;
    definition = resolved(type);
    if (!definition || definition->kind != CqlType::Kind::Udt) return Unfrozen::Unknown;
    return Unfrozen::UserType;
  }

  // CreateTableStatement.builder: a user type not frozen holds its fields
  // in cells of their own, which a collection not frozen cannot be.
  Checked user_type_columns() {
    std::vector<const ColumnSchema*> by_name;
    for (const ColumnSchema& c : table_.columns) by_name.push_back(&c);
    std::stable_sort(by_name.begin(), by_name.end(),
                     [](const ColumnSchema* a, const ColumnSchema* b) { return before_in_bytes(a->name, b->name); });
    for (const ColumnSchema* column : by_name) {
      const auto type = type_of(*column);
      if (!type) return Reach::Stopped;
      std::optional<CqlType> definition;
      switch (unfrozen_user_type(*type, definition)) {
        case Unfrozen::No: continue;
        case Unfrozen::Unknown: return Reach::Stopped;
        case Unfrozen::UserType: break;
      }
      const bool nested = std::any_of(definition->args.begin(), definition->args.end(), [](const CqlType& field) {
        return is_collection(field) || field.kind == CqlType::Kind::Udt || is_user_type_reference(field);
      });
      if (nested) return refuse("Non-frozen UDTs with nested non-frozen collections are not supported");
    }
    return Reach::On;
  }

  // AbstractType.referencesDuration: a duration, or one inside a list, a
  // map's values, a tuple, a user type or a frozen value; nothing where a
  // user type's fields are not known.
  static std::optional<bool> references_duration(const CqlType& type) {
    switch (type.kind) {
      case CqlType::Kind::Duration: return true;
      case CqlType::Kind::List:
      case CqlType::Kind::Frozen: return references_duration(type.args[0]);
      case CqlType::Kind::Map: return references_duration(type.args[1]);
      case CqlType::Kind::Tuple:
      case CqlType::Kind::Udt: {
        bool any = false;
        for (const CqlType& arg : type.args) {
          const auto inside = references_duration(arg);
          if (!inside) return std::nullopt;
          any = any || *inside;
        }
        return any;
      }
      default: return is_user_type_reference(type) ? std::nullopt : std::optional<bool>(false);
    }
  }

  // Where the checks stop, Cassandra refuses the table all the same if a
  // key column is no column (for that, or for what the verdict it could
  // not reach finds first): said in its words, the first such column.
  Status undeclared_keys() const {
    for (const KeyColumn& key : table_.partition_keys) {
      if (!columns_.contains(key.name)) return fail(unknown_key(key.name));
    }
    for (const ClusteringColumn& key : table_.clustering_keys) {
      if (!columns_.contains(key.name)) return fail(unknown_key(key.name));
    }
    return {};
  }

  Error unknown_key(const std::string& name) const {
    return Error::schema(
        fmt::format("Unknown column '{}' referenced in PRIMARY KEY for table '{}'", name, table_.table));
  }

  // The primary key's columns, each checked in turn as Cassandra does.
  Checked key_columns() {
    std::unordered_set<std::string_view> seen;
    const auto check = [&](const std::string& name) -> Checked {
      const auto found = columns_.find(name);
      if (found == columns_.end()) return fail(unknown_key(name));
      if (!seen.insert(name).second) {
        return refuse(fmt::format("Duplicate column '{}' in PRIMARY KEY clause for table '{}'", name, table_.table));
      }
      const ColumnSchema& column = *found->second;
      const auto type = type_of(column);
      if (!type) return Reach::Stopped;
      if (is_collection(*type)) {
        return refuse(fmt::format("Invalid non-frozen collection type {} for PRIMARY KEY column '{}'",
                                  cql_type_message_text(with_user_type_names(*type)), name));
      }
      std::optional<CqlType> definition;
      switch (unfrozen_user_type(*type, definition)) {
        case Unfrozen::No: break;
        case Unfrozen::Unknown: return Reach::Stopped;
        case Unfrozen::UserType: {
          // Named as Cassandra names the type it prepared: with its
          // keyspace, in double quotes.
          const auto references = udt_references(*type, table_.keyspace);
          const UdtReference named = references.empty() ? UdtReference{table_.keyspace, definition->name}
                                                        : references.front();
          return refuse(fmt::format("Invalid non-frozen user-defined type {} for PRIMARY KEY column '{}'",
                                    cql_quoted_name(named.keyspace + "." + named.name), name));
        }
      }
      if (type->kind == CqlType::Kind::Counter) {
        return refuse(fmt::format("counter type is not supported for PRIMARY KEY column '{}'", name));
      }
      auto duration = references_duration(*type);
      if (!duration) {
        const auto filled = resolved(*type);
        if (!filled) return Reach::Stopped;
        duration = references_duration(*filled);
        if (!duration) return Reach::Stopped;
      }
      if (*duration) return refuse(fmt::format("duration type is not supported for PRIMARY KEY column '{}'", name));
      if (column.is_static) return refuse(fmt::format("Static column '{}' cannot be part of the PRIMARY KEY", name));
      return Reach::On;
    };
    for (const KeyColumn& key : table_.partition_keys) {
      HX_ASSIGN_OR_RETURN(const Reach reach, check(key.name));
      if (reach == Reach::Stopped) return reach;
    }
    for (const ClusteringColumn& key : table_.clustering_keys) {
      HX_ASSIGN_OR_RETURN(const Reach reach, check(key.name));
      if (reach == Reach::Stopped) return reach;
    }
    return Reach::On;
  }

  // CLUSTERING ORDER BY names clustering columns only, in the key's order,
  // and leaves out none before the last it names.
  Checked clustering_order() {
    const auto option = table_.options.find(std::string(cql_schema::kClusteringOrderOption));
    if (option == table_.options.end()) return Reach::On;
    const auto entries = cql_schema::parse_clustering_order(option->second);
    std::unordered_set<std::string_view> clustering;
    for (const ClusteringColumn& key : table_.clustering_keys) clustering.insert(key.name);
    std::string others;
    for (const auto& entry : entries) {
      if (clustering.contains(entry.column)) continue;
      others += (others.empty() ? "" : ", ") + entry.column;
    }
    if (!others.empty()) {
      return refuse(fmt::format(
          "Only clustering key columns can be defined in CLUSTERING ORDER directive: [{}] are not clustering columns",
          others));
    }
    std::unordered_set<std::string_view> ordered;
    for (const auto& entry : entries) ordered.insert(entry.column);
    const auto keys = table_.clustering_keys_by_position();
    for (std::size_t n = 0; n < entries.size() && n < keys.size(); ++n) {
      const std::string& expected = keys[n].get().name;
      if (entries[n].column == expected) continue;
      if (ordered.contains(expected)) {
        return refuse(fmt::format("The order of columns in the CLUSTERING ORDER directive must match that of the "
                                  "clustering columns ({} must appear before {})",
                                  expected, entries[n].column));
      }
      return refuse(fmt::format("Missing CLUSTERING ORDER for column {}", expected));
    }
    return Reach::On;
  }

  // Whether a column other than a key column holds its value in cells of
  // its own (a collection or a user type not frozen); nothing where that
  // needs the user types.
  std::optional<bool> multi_cell(const ColumnSchema& column) const {
    const auto type = type_of(column);
    if (!type) return std::nullopt;
    if (is_collection(*type)) return true;
    std::optional<CqlType> definition;
    switch (unfrozen_user_type(*type, definition)) {
      case Unfrozen::No: return false;
      case Unfrozen::Unknown: return std::nullopt;
      case Unfrozen::UserType: return true;
    }
    return false;
  }

  Checked static_and_compact() {
    const bool any_static =
        std::any_of(others_.begin(), others_.end(), [](const ColumnSchema* c) { return c->is_static; });
    if (!table_.options.contains(std::string(cql_schema::kCompactStorageOption))) {
      if (table_.clustering_keys.empty() && any_static) {
        return refuse(
            "Static columns are only useful (and thus allowed) if the table has at least one clustering column");
      }
      return Reach::On;
    }
    bool undecided = false;
    for (const ColumnSchema* column : others_) {
      const auto cells = multi_cell(*column);
      if (cells && *cells) return refuse("Non-frozen collections and UDTs are not supported with COMPACT STORAGE");
      undecided = undecided || !cells;
    }
    if (undecided) return Reach::Stopped;
    if (any_static) return refuse("Static columns are not supported in COMPACT STORAGE tables");
    if (table_.clustering_keys.empty() && others_.empty()) {
      return refuse("No definition found that is not part of the PRIMARY KEY");
    }
    if (!table_.clustering_keys.empty() && others_.size() > 1) {
      std::string names;
      for (const ColumnSchema* column : others_) names += (names.empty() ? "" : ", ") + column->name;
      return refuse(fmt::format(
          "COMPACT STORAGE with composite PRIMARY KEY allows no more than one column not part of the PRIMARY KEY "
          "(got: {})",
          names));
    }
    return Reach::On;
  }

  // A counter table holds counters only, outside its primary key, and
  // they do not expire.
  Checked counters() {
    const auto is_counter = [](const ColumnSchema& c) {
      const auto type = type_of(c);
      return type && type->kind == CqlType::Kind::Counter;
    };
    if (std::none_of(table_.columns.begin(), table_.columns.end(), is_counter)) return Reach::On;
    if (std::any_of(others_.begin(), others_.end(), [&](const ColumnSchema* c) { return !is_counter(*c); })) {
      return refuse("Cannot mix counter and non counter columns in the same table");
    }
    if (const auto ttl = table_.options.find(std::string(kDefaultTimeToLiveOption)); ttl != table_.options.end()) {
      // Read as Java's Integer.parseInt reads it; a value it does not read
      // is the options' concern.
      std::string_view digits = ttl->second;
      if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
      std::int32_t seconds = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      if (ec == std::errc() && end == digits.data() + digits.size() && seconds > 0) {
        return refuse(fmt::format("Cannot set {} on a table with counters", kDefaultTimeToLiveOption));
      }
    }
    return Reach::On;
  }

  const TableSchema& table_;
  const UdtRegistry* udts_;
  std::unordered_map<std::string_view, const ColumnSchema*> columns_;
  std::unordered_set<std::string_view> key_names_;
  // The columns outside the primary key, in the order of their names' bytes.
  std::vector<const ColumnSchema*> others_;
};

}  // namespace

Status check_table_rules(const TableSchema& table, const UdtRegistry* udts) { return TableRules(table, udts).run(); }

}  // namespace hx
