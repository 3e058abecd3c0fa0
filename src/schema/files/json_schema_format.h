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
  // warning naming the key, the record and its place ("Ignoring the key
  // \"dropped_column\" of a table at \"tables\"[0]: ... (did you mean
  // \"dropped_columns\"?)").
  // The first kMostUnknownKeysTold of them; the others are counted.
  std::vector<std::string> unknown_keys;
  std::size_t more_unknown_keys = 0;
};

// The most keys no record reads that a document's warnings name one by one.
inline constexpr std::size_t kMostUnknownKeysTold = 20;

DecodedJsonSchema decode_json_schema_format(const JsonNode& document);

// Whether the document is a snapshot's manifest.json as Cassandra writes
// it beside a snapshot's schema.cql: an object listing "files", with no
// "keyspace".
bool is_snapshot_manifest(const JsonNode& document);

}  // namespace hx
