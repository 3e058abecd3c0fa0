// The simple marshal classes (package dropped) and the native CQL kinds they
// stand for: the one table read both ways, from a kind to the class Cassandra
// writes for it and from any class Cassandra reads back to its kind, so the
// header reader, the marshal-name writer and the value decoder cannot drift.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "types/cql_type.h"

namespace hx {

struct MarshalClass {
  std::string_view name;  // without the package, e.g. "Int32Type"
  CqlType::Kind kind;
};

// The first entry of a kind is the class written for it; the later ones are
// older classes Cassandra still reads as that kind (DateType is the 8-byte
// millisecond timestamp, not a date).
inline constexpr std::array<MarshalClass, 23> kMarshalClasses = {{
    {"UTF8Type", CqlType::Kind::Text},           {"AsciiType", CqlType::Kind::Ascii},
    {"Int32Type", CqlType::Kind::Int},           {"LongType", CqlType::Kind::BigInt},
    {"ShortType", CqlType::Kind::SmallInt},      {"ByteType", CqlType::Kind::TinyInt},
    {"FloatType", CqlType::Kind::Float},         {"DoubleType", CqlType::Kind::Double},
    {"BooleanType", CqlType::Kind::Boolean},     {"DecimalType", CqlType::Kind::Decimal},
    {"IntegerType", CqlType::Kind::Varint},      {"BytesType", CqlType::Kind::Blob},
    {"UUIDType", CqlType::Kind::Uuid},           {"TimeUUIDType", CqlType::Kind::TimeUuid},
    {"TimestampType", CqlType::Kind::Timestamp}, {"SimpleDateType", CqlType::Kind::Date},
    {"TimeType", CqlType::Kind::Time},           {"DurationType", CqlType::Kind::Duration},
    {"InetAddressType", CqlType::Kind::Inet},    {"CounterColumnType", CqlType::Kind::Counter},
    {"LexicalUUIDType", CqlType::Kind::Uuid},    {"DateType", CqlType::Kind::Timestamp},
    {"LegacyTimeUUIDType", CqlType::Kind::TimeUuid},
}};

// The kind of a simple class name (exact, case-sensitive as Cassandra's
// class names are); nothing for a class that is not a native type.
std::optional<CqlType::Kind> marshal_class_kind(std::string_view simple_name);

// The class Cassandra writes for a native kind ("varchar" is UTF8Type);
// BytesType for a kind without one.
std::string_view marshal_class_of(CqlType::Kind kind);

}  // namespace hx
