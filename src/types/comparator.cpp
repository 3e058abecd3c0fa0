/*
 * Translates a CQL type tree into a tree of comparators, and prints such a tree as debug text.
 * Both entry points run a converter made for that one call; they differ in whether it has a
 * registry to resolve user types by name. The converter descends recursively: a custom name that
 * the registry knows leads to its definition, whose field types are converted in turn, while a
 * list of the definitions still open stops cycles. The first error ends the whole conversion.
 */
#include "types/comparator.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug_quote.h"

namespace hx {
namespace {

using CK = ComparatorType::Kind;
using TK = CqlType::Kind;

// Indexed by the numeric value of the kind, so the order must follow the enumeration. An entry too
// many does not compile, but one too few leaves an empty name at the end.
constexpr std::string_view kComparatorKindNames[ComparatorType::kKindCount] = {
    "Boolean", "TinyInt", "SmallInt", "Int",     "BigInt",   "Counter", "Float32", "Float",
    "Text",    "Blob",    "Timestamp", "Uuid",   "Varint",   "Decimal", "Duration", "Date",
    "Json",    "List",    "Set",      "Map",     "Tuple",    "Udt",     "Frozen",  "Custom",
};

// One conversion run: without a registry nothing is looked up. `resolving`
// holds the definitions whose fields are being converted, outermost first.
class Converter {
 public:
  // Registry and keyspace come together or not at all: the lookups dereference the keyspace
  // whenever a registry is set. Both are only referred to, so they must outlive the conversion.
  Converter(const UdtRegistry* registry, std::optional<std::string_view> keyspace)
      : registry_(registry), keyspace_(keyspace) {}

  // Container types must carry their arguments, since `at` throws when one is absent; that is an
  // exception, not an error result.
  Result<ComparatorType> convert(const CqlType& type) {
    switch (type.kind) {
      case TK::Boolean: return ComparatorType(CK::Boolean);
      case TK::TinyInt: return ComparatorType(CK::TinyInt);
      case TK::SmallInt: return ComparatorType(CK::SmallInt);
      case TK::Int: return ComparatorType(CK::Int);
      case TK::BigInt: return ComparatorType(CK::BigInt);
      case TK::Counter: return ComparatorType(CK::Counter);
      // The names shift here: CQL float is the comparator's Float32, and CQL double is its Float.
      case TK::Float: return ComparatorType(CK::Float32);
      case TK::Double: return ComparatorType(CK::Float);
      case TK::Decimal: return ComparatorType(CK::Decimal);
      case TK::Text:
      case TK::Ascii:
      case TK::Varchar: return ComparatorType(CK::Text);
      case TK::Blob: return ComparatorType(CK::Blob);
      case TK::Timestamp: return ComparatorType(CK::Timestamp);
      case TK::Date: return ComparatorType(CK::Date);
      // Time, like inet below, is expressed as a custom comparator told apart by its fixed name.
      case TK::Time: return ComparatorType::custom(std::string(kTimeComparatorName));
      case TK::Uuid:
      case TK::TimeUuid: return ComparatorType(CK::Uuid);
      case TK::Inet: return ComparatorType::custom(std::string(kInetComparatorName));
      case TK::Duration: return ComparatorType(CK::Duration);
      case TK::Varint: return ComparatorType(CK::Varint);
      case TK::List: {
        HX_ASSIGN_OR_RETURN(ComparatorType element, convert(type.args.at(0)));
        return ComparatorType::list(std::move(element));
      }
      case TK::Set: {
        HX_ASSIGN_OR_RETURN(ComparatorType element, convert(type.args.at(0)));
        return ComparatorType::set(std::move(element));
      }
      case TK::Map: {
        HX_ASSIGN_OR_RETURN(ComparatorType key, convert(type.args.at(0)));
        HX_ASSIGN_OR_RETURN(ComparatorType value, convert(type.args.at(1)));
        return ComparatorType::map(std::move(key), std::move(value));
      }
      case TK::Tuple: {
        std::vector<ComparatorType> elements;
        elements.reserve(type.args.size());
        for (const CqlType& arg : type.args) {
          HX_ASSIGN_OR_RETURN(ComparatorType element, convert(arg));
          elements.push_back(std::move(element));
        }
        return ComparatorType::tuple(std::move(elements));
      }
      case TK::Udt: {
        std::vector<std::pair<std::string, ComparatorType>> fields;
        fields.reserve(type.args.size());
        for (std::size_t i = 0; i < type.args.size(); ++i) {
          // A type that brings its own fields is taken as it stands, without a registry lookup for
          // itself, but custom names among its fields are still resolved. `field_names` must be at
          // least as long as `args`.
          HX_ASSIGN_OR_RETURN(ComparatorType field, convert(type.args[i]));
          fields.emplace_back(type.field_names.at(i), std::move(field));
        }
        return ComparatorType::udt(type.name, keyspace_name(), std::move(fields));
      }
      case TK::Frozen: {
        HX_ASSIGN_OR_RETURN(ComparatorType inner, convert(type.args.at(0)));
        return ComparatorType::frozen(std::move(inner));
      }
      case TK::Custom:
        return convert_custom(type.name);
    }
    // A kind that no case handles falls through to a custom comparator under the type's name.
    return ComparatorType::custom(type.name);
  }

 private:
  std::optional<std::string> keyspace_name() const {
    if (!keyspace_) return std::nullopt;
    return std::string(*keyspace_);
  }

  Result<ComparatorType> convert_custom(const std::string& name) {
    if (registry_ == nullptr) return ComparatorType::custom(name);
    // The name is tried without the prefix first and then in full, so a definition registered
    // under the full name is found too. A name the registry does not know is no error and stays a
    // custom comparator.
    const std::string_view candidate =
        std::string_view(name).starts_with(kUdtNamePrefix) ? std::string_view(name).substr(kUdtNamePrefix.size()) : name;
    const UdtDefinition* definition = registry_->lookup_udt(*keyspace_, candidate);
    if (definition == nullptr) definition = registry_->lookup_udt(*keyspace_, name);
    if (definition == nullptr) return ComparatorType::custom(name);
    return convert_definition(*definition);
  }

  Result<ComparatorType> convert_definition(const UdtDefinition& definition) {
    // Only definitions still being converted count, so two fields of the same user type are not a
    // cycle. Comparing bare names is enough because every lookup uses the one keyspace.
    const auto repeated = std::find(resolving_.begin(), resolving_.end(), definition.name);
    if (repeated != resolving_.end()) {
      std::string cycle;
      // Starts at the repeated name, not at the outermost one: with x, a and b open and a met
      // again, the text is "a -> b -> a".
      for (auto it = repeated; it != resolving_.end(); ++it) cycle += fmt::format("{} -> ", *it);
      cycle += definition.name;
      return fail(Error::schema(fmt::format("Circular UDT reference in keyspace '{}': {}", *keyspace_, cycle)));
    }
    resolving_.push_back(definition.name);
    std::vector<std::pair<std::string, ComparatorType>> fields;
    fields.reserve(definition.fields.size());
    for (const UdtFieldDefinition& field : definition.fields) {
      // The result is checked by hand, since returning straight away would skip the `pop_back` and
      // leave this name marked as open. Both ways out after the push remove it again.
      auto converted = convert(field.field_type);
      if (!converted) {
        resolving_.pop_back();
        return fail(std::move(converted).error());
      }
      fields.emplace_back(field.name, std::move(*converted));
    }
    resolving_.pop_back();
    return ComparatorType::udt(definition.name, keyspace_name(), std::move(fields));
  }

  const UdtRegistry* registry_;
  std::optional<std::string_view> keyspace_;
  std::vector<std::string> resolving_;
};

}  // namespace

// The factories fix the layout of `args` that readers such as `comparator_type_debug` index into:
// one entry for list, set and frozen, key then value for a map, one per element or field for
// tuples and user types.
ComparatorType ComparatorType::list(ComparatorType element) {
  ComparatorType c(Kind::List);
  c.args.push_back(std::move(element));
  return c;
}

ComparatorType ComparatorType::set(ComparatorType element) {
  ComparatorType c(Kind::Set);
  c.args.push_back(std::move(element));
  return c;
}

ComparatorType ComparatorType::map(ComparatorType key, ComparatorType value) {
  ComparatorType c(Kind::Map);
  c.args.push_back(std::move(key));
  c.args.push_back(std::move(value));
  return c;
}

ComparatorType ComparatorType::tuple(std::vector<ComparatorType> elements) {
  ComparatorType c(Kind::Tuple);
  c.args = std::move(elements);
  return c;
}

ComparatorType ComparatorType::udt(std::string type_name, std::optional<std::string> keyspace,
                                   std::vector<std::pair<std::string, ComparatorType>> field_comparators) {
  ComparatorType c(Kind::Udt);
  c.name = std::move(type_name);
  c.keyspace = std::move(keyspace);
  // Names and comparators are appended in step, so `field_names[i]` belongs to `args[i]`.
  for (auto& [field_name, field] : field_comparators) {
    c.field_names.push_back(std::move(field_name));
    c.args.push_back(std::move(field));
  }
  return c;
}

ComparatorType ComparatorType::frozen(ComparatorType inner) {
  ComparatorType c(Kind::Frozen);
  c.args.push_back(std::move(inner));
  return c;
}

ComparatorType ComparatorType::custom(std::string name) {
  ComparatorType c(Kind::Custom);
  c.name = std::move(name);
  return c;
}

// Without a registry, a user type given only by name remains a custom comparator.
Result<ComparatorType> ComparatorType::from_cql_type(const CqlType& type) {
  return Converter(nullptr, std::nullopt).convert(type);
}

// Registry and keyspace are needed only during the call; the result holds its own copy of the
// keyspace name.
Result<ComparatorType> ComparatorType::from_cql_type_in_keyspace(const CqlType& type, const UdtRegistry& registry,
                                                                 std::string_view keyspace) {
  return Converter(&registry, keyspace).convert(type);
}

std::string_view comparator_kind_name(ComparatorType::Kind kind) { return kComparatorKindNames[static_cast<int>(kind)]; }

// Recurses through the arguments, so a list of int prints List(Int) and a map from text to int
// prints Map(Text, Int). Kinds without arguments print their name alone.
std::string comparator_type_debug(const ComparatorType& comparator) {
  const std::string_view name = comparator_kind_name(comparator.kind);
  switch (comparator.kind) {
    case CK::List:
    case CK::Set:
    case CK::Frozen:
      return fmt::format("{}({})", name, comparator_type_debug(comparator.args.at(0)));
    case CK::Map:
      return fmt::format("Map({}, {})", comparator_type_debug(comparator.args.at(0)),
                         comparator_type_debug(comparator.args.at(1)));
    case CK::Tuple: {
      std::string out = "Tuple([";
      for (std::size_t i = 0; i < comparator.args.size(); ++i) {
        if (i) out += ", ";
        out += comparator_type_debug(comparator.args[i]);
      }
      return out + "])";
    }
    case CK::Udt: {
      // Doubled braces are the format library's way to write a single one.
      std::string out = fmt::format("Udt {{ type_name: {}, keyspace: {}, field_comparators: [",
                                    debug_quote(comparator.name),
                                    comparator.keyspace ? fmt::format("Some({})", debug_quote(*comparator.keyspace))
                                                        : std::string("None"));
      for (std::size_t i = 0; i < comparator.args.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("({}, {})", debug_quote(comparator.field_names.at(i)),
                           comparator_type_debug(comparator.args[i]));
      }
      return out + "] }";
    }
    case CK::Custom:
      return fmt::format("Custom({})", debug_quote(comparator.name));
    default:
      return std::string(name);
  }
}

}  // namespace hx
