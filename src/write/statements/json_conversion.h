// INSERT JSON values to typed values: one JSON value (objects in text order)
// for one resolved column type. Collections come out as the CQL literal
// conversion gives them: sets and maps in their type's order without
// duplicates, user types with every declared field.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx::write {

using JsonDocument = nlohmann::ordered_json;

// Deepest nesting of arrays and objects an INSERT JSON text may have.
inline constexpr int kMaxJsonNesting = 64;

// The document of an INSERT JSON text; InvalidInput "Invalid JSON in INSERT: "
// for text that is not one JSON value or nests too deep.
Result<JsonDocument> parse_insert_json(std::string_view text);

// A JSON null is the Null value (the caller decides what a null means).
Result<Value> json_to_value(const JsonDocument& json, const CqlType& type);

}  // namespace hx::write
