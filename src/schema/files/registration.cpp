#include "schema/files/registration.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "types/cql_type_parser.h"
#include "schema/udt_references.h"

namespace hx {
namespace {

// Types may name types that name types... no deeper than a column type may
// nest; this also bounds the recursion of the dependency walk.
constexpr std::size_t kMaxUdtDependencyDepth = 32;

struct TypeProblem {
  Error error;
  SchemaLoadErrorKind kind;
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
      return TypeProblem{Error::schema(fmt::format("Registering UDT '{}' would create circular dependency",
                                                   merged_.at(key).name)),
                         SchemaLoadErrorKind::CircularUdtDependency};
    }
    if (depth > kMaxUdtDependencyDepth) {
      return TypeProblem{Error::schema(fmt::format("UDT '{}' depends on user-defined types nested more than {} deep",
                                                   merged_.at(key).name, kMaxUdtDependencyDepth)),
                         SchemaLoadErrorKind::ValidationFailed};
    }
    states_[key] = State::InProgress;
    auto problem = check_and_register(key, depth);
    states_[key] = problem ? State::Failed : State::Done;
    if (problem) failures_.emplace(key, *problem);
    return problem;
  }

  std::uint64_t registered() const { return registered_; }

 private:
  enum class State { InProgress, Done, Failed };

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
          return TypeProblem{Error::schema(fmt::format("UDT dependency '{}' not found in keyspace '{}'", ref.name,
                                                       ref.keyspace)),
                             SchemaLoadErrorKind::MissingUdtDependency};
        }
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
  std::map<std::string, TypeProblem> failures_;
  std::uint64_t registered_ = 0;
};

}  // namespace

RegistrationCounts register_loaded_schemas(std::vector<LoadedSchemas> loaded, SchemaAggregator& aggregator) {
  RegistrationCounts counts;
  // Ordered maps give a reproducible visiting order; later files win.
  std::map<std::string, UdtDefinition> types;
  std::map<std::string, TableSchema> tables;
  for (auto& file : loaded) {
    for (auto& [key, type] : file.udts) types.insert_or_assign(key, std::move(type));
    for (auto& [key, table] : file.tables) tables.insert_or_assign(key, std::move(table));
    for (auto& warning : file.warnings) aggregator.warnings.push_back({std::move(warning), std::nullopt});
  }

  {
    std::unique_lock write(aggregator.udt_registry->mutex);
    TypeRegistration registration(types, aggregator.udt_registry->registry, aggregator.validate);
    for (const auto& [key, type] : types) {
      auto problem = registration.visit(key);
      if (!problem) continue;
      aggregator.errors.push_back(
          {fmt::format("UDT validation failed: {}", problem->error.to_string()), std::nullopt, problem->kind});
      if (!aggregator.continue_on_error) break;
    }
    counts.udts = registration.registered();
  }

  if (!aggregator.continue_on_error && !aggregator.errors.empty()) return counts;

  for (auto& [key, table] : tables) {
    if (aggregator.validate) {
      std::optional<Error> problem;
      {
        std::shared_lock read(aggregator.udt_registry->mutex);
        for (const auto& column : table.columns) {
          auto type = parse_cql_type(column.data_type);
          if (!type) continue;  // an unparsable type is the registry's validation status to record
          if (auto valid = validate_column_udt_refs(column.name, *type, table.keyspace, aggregator.udt_registry->registry);
              !valid) {
            problem = valid.error();
            break;
          }
        }
      }
      if (problem) {
        aggregator.errors.push_back({fmt::format("Failed to register table '{}.{}': {}", table.keyspace, table.table,
                                                 problem->to_string()),
                                     std::nullopt, SchemaLoadErrorKind::ValidationFailed});
        if (!aggregator.continue_on_error) break;
        continue;
      }
    }
    aggregator.registry->register_table(std::move(table));
    ++counts.tables;
  }
  return counts;
}

}  // namespace hx
