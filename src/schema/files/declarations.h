// Comparing two declarations of one table or one user type, as schema files
// give them (a table as its CREATE TABLE and the ALTER TABLE statements after
// it leave it). Two declarations are one when they declare the same columns
// with the same types and kinds, the same keys in the same order, the same
// clustering order and the same drops; the order of the regular columns,
// nullability and every other WITH option do not count. User types are one
// when they declare the same fields, in the same order, of the same types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx {

// The first difference between the two declarations, as text naming what
// each one declares ("column 'c' is dropped at 5 in the first, a regular
// column of type text in the second"); nothing when they are one.
std::optional<std::string> table_declaration_difference(const TableSchema& first, const TableSchema& second);
std::optional<std::string> type_declaration_difference(const UdtDefinition& first, const UdtDefinition& second);

// The first name that two items of one declaration give (two columns of a
// table, two fields of a type), or nothing; `name_of` gives an item's name.
template <typename Item, typename NameOf>
std::optional<std::string> first_declared_twice(const std::vector<Item>& items, NameOf name_of) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  for (const Item& item : items) {
    const std::string& name = name_of(item);
    if (!seen.insert(name).second) return name;
  }
  return std::nullopt;
}

// Cassandra's refusal of a user type declaring a field twice, the type
// named as Cassandra names it there, without its keyspace
// (CreateTypeStatement): "Duplicate field name 'x' in type 't'".
std::string duplicate_field_message(std::string_view field, std::string_view type);

// The refusal of two declarations that differ: `what` is "table" or "type",
// `name` its keyspace-qualified name, the places where each is declared
// (a file and the statement or entry in it: "<path> (statement 2: ...)").
Error declared_twice(std::string_view what, std::string_view name, std::string_view difference,
                     std::string_view first_place, std::string_view second_place);

}  // namespace hx
