// The records of a JSON schema file and their decoding from a JSON tree.
//
// A document is one of two shapes, tried in this order: a single table
// (`MinimalTableSchema`) or a keyspace with its types and tables
// (`FullSchema`). Every record may be an object (exact keys, unknown keys
// ignored and told, a listed key given twice refused; "data_type" is another name for
// "type") or an array of its values in declaration order, trailing optional
// values left off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "schema/files/json_document.h"

namespace hx {

struct JsonColumn {
  std::string name;
  std::string type;
  bool nullable = false;
};

struct JsonClusteringKey {
  std::string name;
  std::string type;
  std::optional<std::string> order;
};

struct JsonUdtField {
  std::string name;
  std::string type;
  bool nullable = true;  // unlike a column
};

struct JsonUdt {
  std::string name;
  std::vector<JsonUdtField> fields;
};

// What a table of either shape declares besides its names.
struct JsonTableBody {
  std::vector<JsonColumn> columns;
  std::vector<std::string> partition_keys;
  std::vector<std::string> primary_key;
  std::vector<JsonClusteringKey> clustering_keys;
  std::unordered_map<std::string, std::int64_t> dropped_columns;
};

struct MinimalTableSchema {
  std::string keyspace;
  std::string table;
  JsonTableBody body;
};

struct JsonTable {
  std::string name;
  JsonTableBody body;
};

struct FullSchema {
  std::string keyspace;
  std::vector<JsonUdt> udts;
  std::vector<JsonTable> tables;
};

using JsonSchemaFormat = std::variant<MinimalTableSchema, FullSchema>;

struct DecodedJsonSchema {
  // The first shape that decodes; nothing when neither does.
  std::optional<JsonSchemaFormat> format;
  // Unless the single-table shape decoded: what keeps the document from
  // the shape it comes closest to ("\"columns\"[0]: lacks \"type\"",
  // "expected \"keyspace\" and \"table\" or \"tables\""), also when the
  // full shape decoded but defines nothing (a single table whose one
  // faulty value fails its shape decodes as an empty full schema).
  std::string closest_failure;
  // The keys of the decoded shape's records that no field reads, each as a
  // warning naming the key, its place and the record ("Ignoring the key
  // \"dropped_column\" at \"tables\"[0], which is no key of a table: did you
  // mean \"dropped_columns\"?").
  // The first kMostUnknownKeysTold of them; the others are counted.
  std::vector<std::string> unknown_keys;
  std::size_t more_unknown_keys = 0;
  // What a refusal of the document carries: of those keys, the ones that
  // likely mean a key of their record ("the key \"typ\" at \"columns\"[1],
  // which is no key of a column: did you mean \"type\"?"), those of the
  // decoded shape, or, when the document is refused for its shape, of the
  // shape it comes closest to.
  std::vector<std::string> likely_meant_keys;
};

// The note a refusal of a file's declarations ends with, naming the keys
// it passed over that likely mean another (`likely_meant_keys`): " (ignored:
// the key ...; the key ...)"; empty for none.
std::string ignored_keys_note(const std::vector<std::string>& likely_meant_keys);

// The most keys no record reads that a document's warnings name one by one.
inline constexpr std::size_t kMostUnknownKeysTold = 20;

DecodedJsonSchema decode_json_schema_format(const JsonNode& document);

// Whether the document is a snapshot's manifest.json as Cassandra writes
// it beside a snapshot's schema.cql: an object listing "files", with no
// "keyspace".
bool is_snapshot_manifest(const JsonNode& document);

}  // namespace hx
