// How the values of a key column, a collection element or a user-defined type
// field order and serialise: a coarser view of a `CqlType` that merges the
// types sharing one ordering and one byte form (text/ascii/varchar are Text,
// uuid/timeuuid are Uuid). time and inet have no kind of their own and travel
// as Custom("time") and Custom("inet").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx {

// Custom comparator names with a fixed meaning, matched by exact bytes.
inline constexpr std::string_view kTimeComparatorName = "time";  // nanoseconds since midnight
inline constexpr std::string_view kInetComparatorName = "inet";  // 4 or 16 address bytes

struct ComparatorType {
  // The kind's index is its position here.
  enum class Kind : std::uint8_t {
    Boolean,
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Counter,
    Float32,
    Float,  // 64-bit
    Text,
    Blob,
    Timestamp,
    Uuid,
    Varint,
    Decimal,
    Duration,
    Date,
    Json,    // never produced by a conversion from a CqlType
    List,    // args[0]: element
    Set,     // args[0]: element
    Map,     // args[0]: key, args[1]: value
    Tuple,   // args: elements, possibly none
    Udt,     // name (type_name), keyspace, field_names + args (field comparators)
    Frozen,  // args[0]: inner
    Custom,  // name
  };
  static constexpr int kKindCount = 24;

  Kind kind = Kind::Blob;
  // Udt: the type name; Custom: the comparator name.
  std::string name;
  // Udt only: the keyspace its definition was resolved in, if any.
  std::optional<std::string> keyspace;
  // Nested comparators, in the order the kind above describes.
  std::vector<ComparatorType> args;
  // Udt only: field names, parallel to args.
  std::vector<std::string> field_names;

  ComparatorType() = default;
  explicit ComparatorType(Kind k) : kind(k) {}

  static ComparatorType list(ComparatorType element);
  static ComparatorType set(ComparatorType element);
  static ComparatorType map(ComparatorType key, ComparatorType value);
  static ComparatorType tuple(std::vector<ComparatorType> elements);
  static ComparatorType udt(std::string type_name, std::optional<std::string> keyspace,
                            std::vector<std::pair<std::string, ComparatorType>> field_comparators);
  static ComparatorType frozen(ComparatorType inner);
  static ComparatorType custom(std::string name);

  // Converts a type tree without looking anything up: inline UDTs get no
  // keyspace and Custom names stay Custom.
  static Result<ComparatorType> from_cql_type(const CqlType& type);

  // As `from_cql_type`, but every Custom name (with or without its "udt:"
  // prefix) is first tried as a user-defined type of `keyspace`, and UDTs
  // carry that keyspace. A definition that reaches itself again through its
  // fields is refused with a Schema error naming the cycle.
  static Result<ComparatorType> from_cql_type_in_keyspace(const CqlType& type, const UdtRegistry& registry,
                                                          std::string_view keyspace);

  bool operator==(const ComparatorType&) const = default;
};

// Name of a kind as the debug rendering writes it ("Float32", "Udt").
std::string_view comparator_kind_name(ComparatorType::Kind kind);

// Debug rendering for messages: Int, List(Text), Map(Text, Int),
// Tuple([Int, Text]), Custom("time"),
// Udt { type_name: "a", keyspace: Some("ks"), field_comparators: [("x", Int)] }.
std::string comparator_type_debug(const ComparatorType& comparator);

}  // namespace hx
