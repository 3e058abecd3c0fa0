#include "schema/files/json_schema_format.h"

#include <functional>
#include <limits>
#include <string_view>

namespace hx {
namespace {

// One field of a record: its key (and the other key that means the same),
// whether it must be present, and how its value is read into the record.
struct Field {
  std::string_view key;
  std::string_view alias;
  bool required = false;
  std::function<bool(const JsonNode&)> read;
};

bool decode_record(const JsonNode& node, const std::vector<Field>& fields) {
  if (node.kind == JsonNode::Kind::Array) {
    if (node.items.size() > fields.size()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= node.items.size()) {
        if (fields[i].required) return false;
        continue;
      }
      if (!fields[i].read(node.items[i])) return false;
    }
    return true;
  }
  if (node.kind != JsonNode::Kind::Object) return false;
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : node.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (key != fields[i].key && (fields[i].alias.empty() || key != fields[i].alias)) continue;
      if (seen[i]) return false;
      seen[i] = true;
      if (!fields[i].read(value)) return false;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return false;
  }
  return true;
}

bool read_string(const JsonNode& node, std::string& out) {
  if (node.kind != JsonNode::Kind::String) return false;
  out = node.string;
  return true;
}

bool read_bool(const JsonNode& node, bool& out) {
  if (node.kind != JsonNode::Kind::Bool) return false;
  out = node.boolean;
  return true;
}

bool read_optional_string(const JsonNode& node, std::optional<std::string>& out) {
  if (node.kind == JsonNode::Kind::Null) {
    out.reset();
    return true;
  }
  std::string s;
  if (!read_string(node, s)) return false;
  out = std::move(s);
  return true;
}

template <typename T, typename ReadOne>
bool read_list(const JsonNode& node, std::vector<T>& out, ReadOne read_one) {
  if (node.kind != JsonNode::Kind::Array) return false;
  out.clear();
  for (const auto& item : node.items) {
    T value{};
    if (!read_one(item, value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

bool read_strings(const JsonNode& node, std::vector<std::string>& out) { return read_list(node, out, read_string); }

bool read_i64(const JsonNode& node, std::int64_t& out) {
  if (node.kind == JsonNode::Kind::NegInt) {
    out = node.neg_int;
    return true;
  }
  if (node.kind == JsonNode::Kind::PosInt && node.pos_int <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(node.pos_int);
    return true;
  }
  return false;
}

bool read_dropped_columns(const JsonNode& node, std::unordered_map<std::string, std::int64_t>& out) {
  if (node.kind != JsonNode::Kind::Object) return false;
  out.clear();
  for (const auto& [name, value] : node.members) {
    std::int64_t v = 0;
    if (!read_i64(value, v)) return false;
    out[name] = v;  // a name given twice keeps its last value
  }
  return true;
}

bool read_column(const JsonNode& node, JsonColumn& out) {
  return decode_record(node, {
                                 {"name", {}, true, [&](const JsonNode& n) { return read_string(n, out.name); }},
                                 {"type", "data_type", true, [&](const JsonNode& n) { return read_string(n, out.type); }},
                                 {"nullable", {}, false, [&](const JsonNode& n) { return read_bool(n, out.nullable); }},
                             });
}

bool read_clustering_key(const JsonNode& node, JsonClusteringKey& out) {
  return decode_record(node,
                       {
                           {"name", {}, true, [&](const JsonNode& n) { return read_string(n, out.name); }},
                           {"type", "data_type", true, [&](const JsonNode& n) { return read_string(n, out.type); }},
                           {"order", {}, false, [&](const JsonNode& n) { return read_optional_string(n, out.order); }},
                       });
}

bool read_udt_field(const JsonNode& node, JsonUdtField& out) {
  return decode_record(node, {
                                 {"name", {}, true, [&](const JsonNode& n) { return read_string(n, out.name); }},
                                 {"type", "data_type", true, [&](const JsonNode& n) { return read_string(n, out.type); }},
                                 {"nullable", {}, false, [&](const JsonNode& n) { return read_bool(n, out.nullable); }},
                             });
}

bool read_udt(const JsonNode& node, JsonUdt& out) {
  return decode_record(node, {
                                 {"name", {}, true, [&](const JsonNode& n) { return read_string(n, out.name); }},
                                 {"fields", {}, true,
                                  [&](const JsonNode& n) { return read_list(n, out.fields, read_udt_field); }},
                             });
}

// The five body fields shared by both table records, after their names.
std::vector<Field> body_fields(JsonTableBody& body) {
  return {
      {"columns", {}, true, [&](const JsonNode& n) { return read_list(n, body.columns, read_column); }},
      {"partition_keys", {}, false, [&](const JsonNode& n) { return read_strings(n, body.partition_keys); }},
      {"primary_key", {}, false, [&](const JsonNode& n) { return read_strings(n, body.primary_key); }},
      {"clustering_keys", {}, false,
       [&](const JsonNode& n) { return read_list(n, body.clustering_keys, read_clustering_key); }},
      {"dropped_columns", {}, false, [&](const JsonNode& n) { return read_dropped_columns(n, body.dropped_columns); }},
  };
}

bool read_table(const JsonNode& node, JsonTable& out) {
  std::vector<Field> fields = {{"name", {}, true, [&](const JsonNode& n) { return read_string(n, out.name); }}};
  for (auto& f : body_fields(out.body)) fields.push_back(std::move(f));
  return decode_record(node, fields);
}

std::optional<MinimalTableSchema> read_minimal(const JsonNode& node) {
  MinimalTableSchema out;
  std::vector<Field> fields = {
      {"keyspace", {}, true, [&](const JsonNode& n) { return read_string(n, out.keyspace); }},
      {"table", {}, true, [&](const JsonNode& n) { return read_string(n, out.table); }},
  };
  for (auto& f : body_fields(out.body)) fields.push_back(std::move(f));
  if (!decode_record(node, fields)) return std::nullopt;
  return out;
}

std::optional<FullSchema> read_full(const JsonNode& node) {
  FullSchema out;
  const std::vector<Field> fields = {
      {"keyspace", {}, true, [&](const JsonNode& n) { return read_string(n, out.keyspace); }},
      {"udts", {}, false, [&](const JsonNode& n) { return read_list(n, out.udts, read_udt); }},
      {"tables", {}, false, [&](const JsonNode& n) { return read_list(n, out.tables, read_table); }},
  };
  if (!decode_record(node, fields)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<JsonSchemaFormat> decode_json_schema_format(const JsonNode& document) {
  if (auto minimal = read_minimal(document)) return JsonSchemaFormat(std::move(*minimal));
  if (auto full = read_full(document)) return JsonSchemaFormat(std::move(*full));
  return std::nullopt;
}

}  // namespace hx
