#include "schema/files/registration.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_set>

#include "schema/files/declarations.h"
#include "schema/files/schema_file_text.h"
#include "schema/table_rules.h"
#include "schema/udt_references.h"
#include "types/cql_type_parser.h"

namespace hx {
namespace {

// Types may name types that name types... no deeper than a column type may
// nest; this also bounds the recursion of the dependency walk.
constexpr std::size_t kMaxUdtDependencyDepth = 32;

struct TypeProblem {
  Error error;
  SchemaLoadErrorKind kind;
  std::string key;  // the type whose declaration is at fault
};

// Registers merged types so that every type comes after the types it names.
class TypeRegistration {
 public:
  TypeRegistration(std::map<std::string, UdtDefinition>& merged, UdtRegistry& udts, bool validate)
      : merged_(merged), udts_(udts), validate_(validate) {}

  // Registers the type (after its dependencies); a problem of the type or of
  // a type it names is returned.
  std::optional<TypeProblem> visit(const std::string& key, std::size_t depth = 0) {
    auto state = states_.find(key);
    if (state != states_.end()) {
      if (state->second == State::Done) return std::nullopt;
      if (state->second == State::Failed) return failures_.at(key);
      return TypeProblem{Error::schema(fmt::format("Registering UDT '{}' would create circular dependency: {}",
                                                   merged_.at(key).name, circle_through(key))),
                         SchemaLoadErrorKind::CircularUdtDependency, key};
    }
    if (depth > kMaxUdtDependencyDepth) {
      return TypeProblem{Error::schema(fmt::format("UDT '{}' depends on user-defined types nested more than {} deep",
                                                   merged_.at(key).name, kMaxUdtDependencyDepth)),
                         SchemaLoadErrorKind::ValidationFailed, key};
    }
    states_[key] = State::InProgress;
    visiting_.push_back(key);
    auto problem = check_and_register(key, depth);
    visiting_.pop_back();
    states_[key] = problem ? State::Failed : State::Done;
    if (problem) failures_.emplace(key, *problem);
    return problem;
  }

  std::uint64_t registered() const { return registered_; }

 private:
  enum class State { InProgress, Done, Failed };

  // The types of the circle that `key` closes, in the order they name each
  // other: "a -> b -> a".
  std::string circle_through(const std::string& key) const {
    std::string out;
    for (auto at = std::find(visiting_.begin(), visiting_.end(), key); at != visiting_.end(); ++at) {
      out += merged_.at(*at).name + " -> ";
    }
    return out + merged_.at(key).name;
  }

  std::optional<TypeProblem> check_and_register(const std::string& key, std::size_t depth) {
    const UdtDefinition& type = merged_.at(key);
    if (validate_) {
      for (const auto& field : type.fields) {
        for (const auto& ref : udt_references(field.field_type, type.keyspace)) {
          const auto ref_key = qualified_key(ref.keyspace, ref.name);
          if (merged_.count(ref_key) != 0) {
            if (auto problem = visit(ref_key, depth + 1)) return problem;
            continue;
          }
          if (udts_.udt_exists(ref.keyspace, ref.name) || udts_.udt_exists(kSystemKeyspace, ref.name)) continue;
          return TypeProblem{Error::schema(fmt::format("UDT '{}' names {}", type.name, undefined_type(ref))),
                             SchemaLoadErrorKind::MissingUdtDependency, key};
        }
      }
      // A field of a user type not frozen, which Cassandra refuses as it
      // creates the type (a name no type has is refused above as such).
      for (const auto& field : type.fields) {
        if (!is_user_type_reference(field.field_type)) continue;
        return TypeProblem{Error::schema("A user type cannot contain non-frozen UDTs"),
                           SchemaLoadErrorKind::ValidationFailed, key};
      }
    }
    udts_.register_udt(type);
    ++registered_;
    return std::nullopt;
  }

  std::map<std::string, UdtDefinition>& merged_;
  UdtRegistry& udts_;
  bool validate_;
  std::map<std::string, State> states_;
  std::vector<std::string> visiting_;  // the types being visited, outermost first
  std::map<std::string, TypeProblem> failures_;
  std::uint64_t registered_ = 0;
};

// Where a table or type of a loaded file is declared; the file alone when
// the loader did not say.
std::string place_of(const LoadedSchemas& file, const std::unordered_map<std::string, std::string>& places,
                     const std::string& key) {
  if (const auto found = places.find(key); found != places.end()) return found->second;
  return file.path.empty() ? std::string("a schema file") : path_display(file.path);
}

// Adds one file's definitions to the merged ones. A name defined by an
// earlier file is one definition when both declare the same (the earlier
// stands for both); when they differ it is an error naming both places, and
// the name keeps the earlier definition.
template <typename Definition, typename Difference>
void merge_definitions(std::map<std::string, std::pair<Definition, std::string>>& merged,
                       std::unordered_map<std::string, Definition>& definitions, const LoadedSchemas& file,
                       const std::unordered_map<std::string, std::string>& places, std::string_view what,
                       Difference difference, SchemaAggregator& aggregator) {
  // In key order, so that the first error reported does not depend on
  // the order of a hash map.
  std::map<std::string, Definition*> ordered;
  for (auto& [key, definition] : definitions) ordered.emplace(key, &definition);
  for (auto& [key, definition] : ordered) {
    auto place = place_of(file, places, key);
    const auto earlier = merged.find(key);
    if (earlier == merged.end()) {
      merged.emplace(key, std::make_pair(std::move(*definition), std::move(place)));
      continue;
    }
    if (auto differs = difference(earlier->second.first, *definition)) {
      aggregator.errors.push_back({declared_twice(what, key, *differs, earlier->second.second, place).message(),
                                   std::nullopt, SchemaLoadErrorKind::ValidationFailed});
      if (!aggregator.continue_on_error) return;
    }
  }
}

// The materialized views of the files: which rows of each are live, from
// its base table's key, given to the registry and to a table the files
// declare under the view's name. Each is said: read with the columns its
// files declare, or, with its base table missing, as a view whose
// definition is not given.
void register_views(const std::vector<LoadedSchemas>& loaded,
                    std::map<std::string, std::pair<TableSchema, std::string>>& tables, SchemaAggregator& aggregator) {
  for (const LoadedSchemas& file : loaded) {
    for (const LoadedView& view : file.view_definitions) {
      const std::string which = view.statement ? fmt::format("{} (statement {})", view.key, *view.statement) : view.key;
      std::optional<std::filesystem::path> path;
      if (!file.path.empty()) path = file.path;
      const auto base = tables.find(view.base_key);
      if (base == tables.end()) {
        aggregator.warnings.push_back(
            {fmt::format("Reading the materialized view {} as a view whose definition is not given: its base table {} "
                         "is not defined by the schema given",
                         which, view.base_key),
             path, ViewWithoutBase{view.key, view.statement, view.base_key}});
        continue;
      }
      const RowLiveness rule = cql_schema::view_row_liveness(view.definition, base->second.first);
      aggregator.registry->register_view_rows(view.keyspace, view.definition.name, rule);
      if (const auto declared = tables.find(view.key); declared != tables.end()) {
        declared->second.first.row_liveness = rule;
        continue;
      }
      aggregator.warnings.push_back(
          {fmt::format("Reading the materialized view {} with the columns its files declare: of its CREATE "
                       "MATERIALIZED VIEW only the base table and the primary key are read, which tell which of its "
                       "rows are live",
                       which),
           path});
    }
  }
}

// The first column whose type grows past kMaxResolvedTypeNodes once its
// user types are filled in, as registering the table would fill them in;
// each type text is counted once.
std::optional<Error> oversized_column(const TableSchema& table, const UdtRegistry& udts) {
  std::unordered_set<std::string_view> counted;
  for (const auto& column : table.columns) {
    if (!counted.insert(column.data_type).second) continue;
    auto type = parse_cql_type(column.data_type);
    if (!type) continue;
    if (auto fits = udts.check_resolved_size(*type, table.keyspace); !fits) {
      return Error::schema(fmt::format("Column '{}': {}", column.name, fits.error().message()));
    }
  }
  return std::nullopt;
}

}  // namespace

RegistrationCounts register_loaded_schemas(std::vector<LoadedSchemas> loaded, SchemaAggregator& aggregator) {
  RegistrationCounts counts;
  // Ordered maps give a reproducible visiting order. A table or type that
  // several files declare is registered once, when they declare the same.
  std::map<std::string, std::pair<UdtDefinition, std::string>> placed_types;
  std::map<std::string, std::pair<TableSchema, std::string>> placed_tables;
  const std::size_t errors_before = aggregator.errors.size();
  // The keys each type's file passed over that likely mean another (the
  // first file of a name, as its place), which a refusal of the type
  // carries: a misspelt key is most often why it is refused. A table
  // carries its file's in its declared_in.
  std::map<std::string, std::string_view> type_notes;
  for (const auto& file : loaded) {
    if (file.ignored_keys_note.empty()) continue;
    for (const auto& [key, type] : file.udts) type_notes.try_emplace(key, file.ignored_keys_note);
  }
  for (auto& file : loaded) {
    if (!file.path.empty()) {
      for (auto& [key, table] : file.tables) {
        table.declared_in.path = path_display(file.path);
        table.declared_in.ignored_keys_note = file.ignored_keys_note;
      }
    }
    merge_definitions(placed_types, file.udts, file, file.type_places, "type", type_declaration_difference, aggregator);
    merge_definitions(placed_tables, file.tables, file, file.table_places, "table", table_declaration_difference,
                      aggregator);
    for (auto& warning : file.warnings) aggregator.warnings.push_back({std::move(warning), std::nullopt});
    if (aggregator.errors.size() > errors_before && !aggregator.continue_on_error) return counts;
  }
  std::map<std::string, UdtDefinition> types;
  std::map<std::string, std::string> type_places;
  for (auto& [key, placed] : placed_types) {
    types.emplace(key, std::move(placed.first));
    type_places.emplace(key, std::move(placed.second));
  }

  {
    std::unique_lock write(aggregator.udt_registry->mutex);
    TypeRegistration registration(types, aggregator.udt_registry->registry, aggregator.validate);
    for (const auto& [key, type] : types) {
      auto problem = registration.visit(key);
      if (!problem) continue;
      const auto note = type_notes.find(problem->key);
      aggregator.errors.push_back({fmt::format("UDT validation failed: {} (the type is declared in {}){}",
                                               problem->error.to_string(), type_places.at(problem->key),
                                               note == type_notes.end() ? std::string_view() : note->second),
                                   std::nullopt, problem->kind});
      if (!aggregator.continue_on_error) break;
    }
    counts.udts = registration.registered();
  }

  if (!aggregator.continue_on_error && !aggregator.errors.empty()) return counts;

  register_views(loaded, placed_tables, aggregator);
  for (auto& [key, placed] : placed_tables) {
    auto& [table, place] = placed;
    std::optional<Error> problem;
    {
      std::shared_lock read(aggregator.udt_registry->mutex);
      const UdtRegistry& udts = aggregator.udt_registry->registry;
      if (aggregator.validate) {
        for (const auto& column : table.columns) {
          auto type = parse_cql_type(column.data_type);
          if (!type) continue;  // an unparsable type is the registry's validation status to record
          if (auto valid = validate_column_udt_refs(column.name, *type, table.keyspace, udts); !valid) {
            problem = valid.error();
            break;
          }
        }
      }
      if (!problem) problem = oversized_column(table, udts);
      // What Cassandra checks of the table once its types are prepared,
      // now with the user types' definitions.
      if (!problem) {
        if (auto valid = check_table_rules(table, &udts); !valid) problem = valid.error();
      }
    }
    if (problem) {
      aggregator.errors.push_back({fmt::format("Failed to register table '{}.{}' (declared in {}): {}{}",
                                               table.keyspace, table.table, place, problem->to_string(),
                                               table.declared_in.ignored_keys_note),
                                   std::nullopt, SchemaLoadErrorKind::ValidationFailed});
      if (!aggregator.continue_on_error) break;
      continue;
    }
    aggregator.registry->register_table(std::move(table));
    ++counts.tables;
  }
  return counts;
}

}  // namespace hx
