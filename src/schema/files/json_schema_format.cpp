#include "schema/files/json_schema_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <type_traits>

namespace hx {
namespace {

// Why a record failed to decode: where (the keys and list places leading
// to the value, outermost first) and what is wrong there. It also keeps
// where the decoding stands (`at`) and the keys it met that no record of
// the shape reads, each told in a warning once the shape has decoded.
struct Why {
  std::vector<std::string> path;  // innermost last once unwound; built innermost first
  std::string reason;
  std::vector<std::string> at;  // the keys and list places to the value read, outermost first
  std::vector<std::string> unknown_keys;  // the first kMostUnknownKeysTold
  std::size_t more_unknown_keys = 0;      // past them, counted
  std::vector<std::string> likely_meant;  // of those told, the ones that name a key they likely mean

  // The place `at` names, as a failure's path is written.
  std::string place() const {
    if (at.empty()) return "the top level";
    std::string where;
    for (const auto& segment : at) {
      if (!where.empty() && segment.front() != '[') where += '.';
      where += segment;
    }
    return where;
  }

  bool fail(std::string text) {
    if (reason.empty()) reason = std::move(text);
    return false;
  }
  // Called as the failure unwinds through the value at `segment`.
  bool through(std::string segment) {
    path.push_back(std::move(segment));
    return false;
  }
  std::string text() const {
    std::string where;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!where.empty() && it->front() != '[') where += '.';
      where += *it;
    }
    return where.empty() ? reason : fmt::format("{}: {}", where, reason);
  }
};

// A key in double quotes, as messages give it: a long one cut after its
// first characters, "..." marking the cut.
std::string quoted_key(std::string_view key) {
  constexpr std::size_t kLongestQuoted = 64;
  if (key.size() <= kLongestQuoted) return fmt::format("\"{}\"", key);
  std::size_t cut = kLongestQuoted;
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;  // on a character boundary
  return fmt::format("\"{}...\"", key.substr(0, cut));
}

// One field of a record: its key (and the other key that means the same),
// whether it must be present, and how its value is read into the record.
struct Field {
  std::string_view key;
  std::string_view alias;
  bool required = false;
  std::function<bool(const JsonNode&, Why&)> read;
};

// The edit distance of two keys, letter case aside: insertions, deletions,
// substitutions and swaps of two neighbours each count one.
std::size_t key_distance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Keys longer than this are no misspelling of a record's key, and are not
// compared (a record's own keys are at most 15 bytes).
constexpr std::size_t kLongestComparedKey = 40;

// The record's key a key no field reads is most likely a misspelling of:
// the nearest by edit distance, at most 1 from a key of up to 5 bytes and 2
// from a longer one, among the keys the record has not been given; none
// when no key is so near, or two are.
std::optional<std::string_view> nearest_key(std::string_view key, const std::vector<Field>& fields,
                                            const std::vector<bool>& seen) {
  if (key.size() > kLongestComparedKey) return std::nullopt;
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  bool tied = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen[i]) continue;
    for (const std::string_view known : {fields[i].key, fields[i].alias}) {
      if (known.empty()) continue;
      const std::size_t distance = key_distance(key, known);
      if (distance > (known.size() <= 5 ? 1U : 2U)) continue;
      if (!best || distance < best_distance) {
        best = known;
        best_distance = distance;
        tied = false;
      } else if (distance == best_distance && *best != known) {
        tied = true;
      }
    }
  }
  if (tied) return std::nullopt;
  return best;
}

// The keys of a record, for a warning: "name", "type" (or "data_type"), ...
std::string known_keys_text(const std::vector<Field>& fields) {
  std::string out;
  for (const auto& field : fields) {
    if (!out.empty()) out += ", ";
    out += fmt::format("\"{}\"", field.key);
    if (!field.alias.empty()) out += fmt::format(" (or \"{}\")", field.alias);
  }
  return out;
}

// The two shapes of a document, as warnings name them.
constexpr std::string_view kSingleTable = "a single-table schema";
constexpr std::string_view kKeyspace = "a keyspace schema";

// `record` names the record for warnings ("a table", "a column").
bool decode_record(const JsonNode& node, const std::vector<Field>& fields, Why& why, std::string_view record) {
  if (node.kind == JsonNode::Kind::Array) {
    if (node.items.size() > fields.size()) {
      return why.fail(fmt::format("a list of {} values where the record has {}", node.items.size(), fields.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= node.items.size()) {
        if (fields[i].required) return why.fail(fmt::format("lacks {} (value {})", quoted_key(fields[i].key), i + 1));
        continue;
      }
      why.at.push_back(fmt::format("[{}]", i));
      const bool read = fields[i].read(node.items[i], why);
      why.at.pop_back();
      if (!read) return why.through(fmt::format("[{}]", i));
    }
    return true;
  }
  if (node.kind != JsonNode::Kind::Object) return why.fail("expected an object or a list");
  std::vector<bool> seen(fields.size(), false);
  std::vector<std::string_view> unknown;
  for (const auto& [key, value] : node.members) {
    bool known = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (key != fields[i].key && (fields[i].alias.empty() || key != fields[i].alias)) continue;
      known = true;
      if (seen[i]) {
        return why.fail(fields[i].alias.empty()
                            ? fmt::format("{} is given twice", quoted_key(key))
                            : fmt::format("{} and {} are one key, given twice", quoted_key(fields[i].key),
                                          quoted_key(fields[i].alias)));
      }
      seen[i] = true;
      why.at.push_back(quoted_key(key));
      const bool read = fields[i].read(value, why);
      why.at.pop_back();
      if (!read) return why.through(quoted_key(key));
      break;
    }
    if (!known) unknown.push_back(key);
  }
  // A key no field reads is passed over, as the format says; but a
  // misspelt one ("dropped_column") would pass over what it gives without
  // a word (a drop, whose dropped values then show), so each is told,
  // with the key it most likely meant. Told once the record has decoded,
  // so that the keys it was given are not offered.
  for (const std::string_view key : unknown) {
    if (why.unknown_keys.size() == kMostUnknownKeysTold) {
      ++why.more_unknown_keys;
      continue;
    }
    std::string text = fmt::format("the key {} at {}, which is no key of {}", quoted_key(key), why.place(), record);
    bool meant = true;
    if (const auto nearest = nearest_key(key, fields, seen)) {
      text += fmt::format(": did you mean {}?", quoted_key(*nearest));
    } else if (record == kSingleTable && (key == "udts" || key == "tables")) {
      text += ": user types, and more than one table, are declared in a keyspace schema, {\"keyspace\", \"udts\", "
              "\"tables\"}, each table named by \"name\"";
    } else {
      text += fmt::format(", whose keys are {}", known_keys_text(fields));
      meant = false;
    }
    if (meant) why.likely_meant.push_back(text);
    why.unknown_keys.push_back("Ignoring " + std::move(text));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return why.fail(fmt::format("lacks {}", quoted_key(fields[i].key)));
  }
  return true;
}

bool read_string(const JsonNode& node, std::string& out, Why& why) {
  if (node.kind != JsonNode::Kind::String) return why.fail("expected a string");
  out = node.string;
  return true;
}

bool read_bool(const JsonNode& node, bool& out, Why& why) {
  if (node.kind != JsonNode::Kind::Bool) return why.fail("expected true or false");
  out = node.boolean;
  return true;
}

bool read_optional_string(const JsonNode& node, std::optional<std::string>& out, Why& why) {
  if (node.kind == JsonNode::Kind::Null) {
    out.reset();
    return true;
  }
  std::string s;
  if (node.kind != JsonNode::Kind::String) return why.fail("expected a string or null");
  if (!read_string(node, s, why)) return false;
  out = std::move(s);
  return true;
}

template <typename T, typename ReadOne>
bool read_list(const JsonNode& node, std::vector<T>& out, Why& why, ReadOne read_one) {
  if (node.kind != JsonNode::Kind::Array) return why.fail("expected a list");
  out.clear();
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    T value{};
    why.at.push_back(fmt::format("[{}]", i));
    const bool read = read_one(node.items[i], value, why);
    why.at.pop_back();
    if (!read) return why.through(fmt::format("[{}]", i));
    out.push_back(std::move(value));
  }
  return true;
}

bool read_strings(const JsonNode& node, std::vector<std::string>& out, Why& why) {
  return read_list(node, out, why, read_string);
}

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

bool read_dropped_columns(const JsonNode& node, std::unordered_map<std::string, std::int64_t>& out, Why& why) {
  if (node.kind != JsonNode::Kind::Object) {
    return why.fail("expected an object of column names to drop times (microseconds)");
  }
  out.clear();
  for (const auto& [name, value] : node.members) {
    std::int64_t v = 0;
    if (!read_i64(value, v)) {
      why.fail("expected the drop time in microseconds, an integer");
      return why.through(quoted_key(name));
    }
    // A column named twice is refused as every other key given twice is:
    // the later time would win without a word, and the drop it hides shows
    // the dropped values again.
    if (!out.emplace(name, v).second) return why.fail(fmt::format("{} is given twice", quoted_key(name)));
  }
  return true;
}

// A column or a user type's field: a name, a type and whether it may be null.
template <typename NamedType>
bool read_named_type(const JsonNode& node, NamedType& out, Why& why) {
  constexpr std::string_view record = std::is_same_v<NamedType, JsonColumn> ? "a column" : "a user type's field";
  return decode_record(
      node,
      {
          {"name", {}, true, [&](const JsonNode& n, Why& w) { return read_string(n, out.name, w); }},
          {"type", "data_type", true, [&](const JsonNode& n, Why& w) { return read_string(n, out.type, w); }},
          {"nullable", {}, false, [&](const JsonNode& n, Why& w) { return read_bool(n, out.nullable, w); }},
      },
      why, record);
}

bool read_clustering_key(const JsonNode& node, JsonClusteringKey& out, Why& why) {
  return decode_record(
      node,
      {
          {"name", {}, true, [&](const JsonNode& n, Why& w) { return read_string(n, out.name, w); }},
          {"type", "data_type", true, [&](const JsonNode& n, Why& w) { return read_string(n, out.type, w); }},
          {"order", {}, false, [&](const JsonNode& n, Why& w) { return read_optional_string(n, out.order, w); }},
      },
      why, "a clustering key");
}

bool read_udt(const JsonNode& node, JsonUdt& out, Why& why) {
  return decode_record(
      node,
      {
          {"name", {}, true, [&](const JsonNode& n, Why& w) { return read_string(n, out.name, w); }},
          {"fields", {}, true,
           [&](const JsonNode& n, Why& w) { return read_list(n, out.fields, w, read_named_type<JsonUdtField>); }},
      },
      why, "a user type");
}

// The five body fields shared by both table records, after their names.
std::vector<Field> body_fields(JsonTableBody& body) {
  return {
      {"columns", {}, true,
       [&](const JsonNode& n, Why& w) { return read_list(n, body.columns, w, read_named_type<JsonColumn>); }},
      {"partition_keys", {}, false, [&](const JsonNode& n, Why& w) { return read_strings(n, body.partition_keys, w); }},
      {"primary_key", {}, false, [&](const JsonNode& n, Why& w) { return read_strings(n, body.primary_key, w); }},
      {"clustering_keys", {}, false,
       [&](const JsonNode& n, Why& w) { return read_list(n, body.clustering_keys, w, read_clustering_key); }},
      {"dropped_columns", {}, false,
       [&](const JsonNode& n, Why& w) { return read_dropped_columns(n, body.dropped_columns, w); }},
  };
}

bool read_table(const JsonNode& node, JsonTable& out, Why& why) {
  std::vector<Field> fields = {
      {"name", {}, true, [&](const JsonNode& n, Why& w) { return read_string(n, out.name, w); }}};
  for (auto& f : body_fields(out.body)) fields.push_back(std::move(f));
  return decode_record(node, fields, why, "a table");
}

std::optional<MinimalTableSchema> read_minimal(const JsonNode& node, Why& why) {
  MinimalTableSchema out;
  std::vector<Field> fields = {
      {"keyspace", {}, true, [&](const JsonNode& n, Why& w) { return read_string(n, out.keyspace, w); }},
      {"table", {}, true, [&](const JsonNode& n, Why& w) { return read_string(n, out.table, w); }},
  };
  for (auto& f : body_fields(out.body)) fields.push_back(std::move(f));
  if (!decode_record(node, fields, why, kSingleTable)) return std::nullopt;
  return out;
}

std::optional<FullSchema> read_full(const JsonNode& node, Why& why) {
  FullSchema out;
  const std::vector<Field> fields = {
      {"keyspace", {}, true, [&](const JsonNode& n, Why& w) { return read_string(n, out.keyspace, w); }},
      {"udts", {}, false, [&](const JsonNode& n, Why& w) { return read_list(n, out.udts, w, read_udt); }},
      {"tables", {}, false, [&](const JsonNode& n, Why& w) { return read_list(n, out.tables, w, read_table); }},
  };
  if (!decode_record(node, fields, why, kKeyspace)) return std::nullopt;
  return out;
}

bool has_member(const JsonNode& node, std::string_view key) {
  return std::any_of(node.members.begin(), node.members.end(), [&](const auto& m) { return m.first == key; });
}

// Which shape a document that decodes as neither (or as a full schema that
// defines nothing) was meant as: a single table when it names one, or
// carries a table's keys, or is a list whose second value is a name.
enum class Closest { Minimal, Full, Neither };

Closest closest_shape(const JsonNode& document) {
  if (document.kind == JsonNode::Kind::Array) {
    if (document.items.size() >= 2 && document.items[1].kind == JsonNode::Kind::String) return Closest::Minimal;
    return document.items.size() >= 2 ? Closest::Full : Closest::Neither;
  }
  if (document.kind != JsonNode::Kind::Object) return Closest::Neither;
  for (const std::string_view key :
       {"table", "columns", "partition_keys", "primary_key", "clustering_keys", "dropped_columns"}) {
    if (has_member(document, key)) return Closest::Minimal;
  }
  if (has_member(document, "tables") || has_member(document, "udts")) return Closest::Full;
  return Closest::Neither;
}

constexpr std::string_view kExpectedKeys = "expected \"keyspace\" and \"table\" or \"tables\"";

}  // namespace

std::string ignored_keys_note(const std::vector<std::string>& likely_meant_keys) {
  if (likely_meant_keys.empty()) return {};
  std::string note = " (ignored: ";
  for (std::size_t i = 0; i < likely_meant_keys.size(); ++i) note += (i > 0 ? "; " : "") + likely_meant_keys[i];
  return note + ")";
}

bool is_snapshot_manifest(const JsonNode& document) {
  if (document.kind != JsonNode::Kind::Object || has_member(document, "keyspace")) return false;
  return std::any_of(document.members.begin(), document.members.end(), [](const auto& m) {
    return m.first == "files" && m.second.kind == JsonNode::Kind::Array;
  });
}

DecodedJsonSchema decode_json_schema_format(const JsonNode& document) {
  DecodedJsonSchema out;
  Why minimal_why;
  if (auto minimal = read_minimal(document, minimal_why)) {
    out.format = JsonSchemaFormat(std::move(*minimal));
    out.unknown_keys = std::move(minimal_why.unknown_keys);
    out.more_unknown_keys = minimal_why.more_unknown_keys;
    out.likely_meant_keys = std::move(minimal_why.likely_meant);
    return out;
  }
  Why full_why;
  auto full = read_full(document, full_why);
  const bool defines_nothing = full && full->tables.empty() && full->udts.empty();
  if (full) {
    out.format = JsonSchemaFormat(std::move(*full));
    out.unknown_keys = std::move(full_why.unknown_keys);
    out.more_unknown_keys = full_why.more_unknown_keys;
  }
  // The keys a refusal names are those of the shape it is about: the one
  // decoded, when it defines something, else the closest.
  const Why* meant_by = full && !defines_nothing ? &full_why : nullptr;
  switch (closest_shape(document)) {
    case Closest::Minimal:
      out.closest_failure = minimal_why.text();
      if (meant_by == nullptr) meant_by = &minimal_why;
      break;
    case Closest::Full:
      out.closest_failure = full_why.reason.empty() ? std::string() : full_why.text();
      if (meant_by == nullptr) meant_by = &full_why;
      break;
    case Closest::Neither:
      out.closest_failure = std::string(kExpectedKeys);
      // Meant as neither shape: the misspellings of the shape whose keys
      // explain more of them ("tabels" is one of a keyspace schema's).
      if (meant_by == nullptr) {
        meant_by = full_why.likely_meant.size() > minimal_why.likely_meant.size() ? &full_why : &minimal_why;
      }
      break;
  }
  out.likely_meant_keys = meant_by->likely_meant;
  if (defines_nothing && out.closest_failure.empty()) {
    out.closest_failure = "\"tables\" and \"udts\" are empty: the file defines no table and no type";
  }
  if (is_snapshot_manifest(document)) {
    out.closest_failure +=
        "; the file is a snapshot's manifest.json (Cassandra's list of the snapshot's files), not a schema: the "
        "snapshot's schema is the schema.cql beside it";
  }
  return out;
}

}  // namespace hx
