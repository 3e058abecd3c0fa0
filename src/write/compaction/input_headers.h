// What a compaction reads of its inputs' serialization headers before it
// merges them: static columns only the inputs know (a column added after the
// schema was written out), the agreement of the inputs on how each
// user-type column is encoded, and the encoding minima the output declares.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"
#include "format/rows/row_encoder.h"
#include "schema/table_schema.h"

namespace hx {

class UdtRegistry;

// A copy of `schema` with every static column that an input's header
// declares and the schema lacks appended, by name (bytewise), with the
// header's type text. Inputs whose Statistics.db cannot be read are skipped.
TableSchema extend_schema_from_input_headers(const TableSchema& schema,
                                             const std::vector<std::filesystem::path>& inputs);

// Refuses (InvalidInput) inputs that store one column as a user type in one
// generation and otherwise in another, or as two different user types; an
// input whose Statistics.db cannot be read fails the check too (Storage),
// since its encoding cannot be known. On success each schema column's type
// becomes the one marshal type all inputs store it with; a column no input
// stores keeps its type (rendered as a marshal name when `udts` resolves it).
// A column dropped and added back with a type that holds no user type (the
// tuple of a dropped user type's fields, a blob) keeps the schema's type,
// with which every input's cells of it are read, whatever the inputs store.
Status check_udt_encoding_agreement(TableSchema& schema, const std::vector<std::filesystem::path>& inputs,
                                    const UdtRegistry* udts);

// The smallest minimum timestamp, local deletion time (of inputs that hold
// tombstones) and TTL (between 1 and 2^31-2) the inputs' headers state;
// Cassandra's epochs for a field no input sets. Never fails.
EncodingMinima read_input_headers(const std::vector<std::filesystem::path>& inputs);

}  // namespace hx
