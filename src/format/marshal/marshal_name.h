// Marshal class names: how SSTable metadata names a column type, the way
// Apache Cassandra's serialization header writes it: the marshaller class
// ("org.apache.cassandra.db.marshal.Int32Type"), with collections, tuples,
// frozen and user types as nested constructor calls and no blanks anywhere.
//
// Freezing follows Cassandra: a frozen collection or user type is wrapped in
// FrozenType(...) once, at the outermost frozen level; everything inside a
// frozen value or a tuple is written without further FrozenType wrappers,
// and a tuple is never wrapped (tuples are always frozen).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/marshal_type.h"

namespace hx {

// The class name of any CQL type text, with the package kMarshalPackage.
// Names it does not know, user types included, and constructors nested
// deeper than kMaxMarshalNesting become BytesType; a text that already is a
// class name is returned trimmed and otherwise unchanged. Never fails.
std::string marshal_class_name(std::string_view type_text);

// The class of a primitive CQL type name (lower case), BytesType for others.
std::string_view primitive_marshal_class(std::string_view lowered_name);

// Whether the lower-cased name is a native CQL type name
// (types/native_type_names.h).
bool is_builtin_type_name(std::string_view lowered_name);

// The trimmed text inside "name<...>" up to its matching ">", or nothing
// when the text does not begin with "name<" or the bracket never closes.
std::optional<std::string_view> strip_type_wrapper(std::string_view text, std::string_view constructor);

// Lower-case hexadecimal of the UTF-8 bytes, as user-type names are written.
std::string hex_name(std::string_view name);

}  // namespace hx
