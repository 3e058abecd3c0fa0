// The names of the native CQL types: the twenty that Cassandra's CQL grammar
// reads as native types, plus "varchar", its second spelling of text. Every
// reader of type text looks names up here, so two readers never disagree on
// what a name means. Words Cassandra does not reserve ("long", "integer",
// "bool") are not here: in a type position Cassandra reads them as user type
// names.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "types/cql_type.h"

namespace hx {

struct NativeTypeName {
  std::string_view name;  // lower case
  CqlType::Kind kind;
};

// "varchar" reads as Text so that the two spellings of one type compare
// equal everywhere.
inline constexpr std::array<NativeTypeName, 21> kNativeTypeNames = {{
    {"ascii", CqlType::Kind::Ascii},       {"bigint", CqlType::Kind::BigInt},
    {"blob", CqlType::Kind::Blob},         {"boolean", CqlType::Kind::Boolean},
    {"counter", CqlType::Kind::Counter},   {"date", CqlType::Kind::Date},
    {"decimal", CqlType::Kind::Decimal},   {"double", CqlType::Kind::Double},
    {"duration", CqlType::Kind::Duration}, {"float", CqlType::Kind::Float},
    {"inet", CqlType::Kind::Inet},         {"int", CqlType::Kind::Int},
    {"smallint", CqlType::Kind::SmallInt}, {"text", CqlType::Kind::Text},
    {"time", CqlType::Kind::Time},         {"timestamp", CqlType::Kind::Timestamp},
    {"timeuuid", CqlType::Kind::TimeUuid}, {"tinyint", CqlType::Kind::TinyInt},
    {"uuid", CqlType::Kind::Uuid},         {"varchar", CqlType::Kind::Text},
    {"varint", CqlType::Kind::Varint},
}};

// The kind a whole native type name stands for, ASCII case ignored (see
// base/ascii_case.h for why that equals full Unicode folding here); nothing
// for any other text.
std::optional<CqlType::Kind> native_type_kind(std::string_view name);

// The name a native kind is written with ("text" for Text and Varchar);
// nothing for a kind that is not native.
std::optional<std::string_view> native_type_name(CqlType::Kind kind);

}  // namespace hx
