// Cassandra's export of a generation (its JsonTransformer, as `sstabledump
// -l -t` prints it) and our decode rendered in the same shape, so reads of
// any route compare with it field by field. Numbers keep their text, so a
// 60-digit varint or a double must match digit for digit.
#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/rows/column_value.h"
#include "format/rows/partition.h"
#include "format/values/cell_value.h"
#include "sstable/fixture_paths.h"
#include "sstable/row_decoder.h"
#include "test_support/cassandra_json.h"

namespace hx::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The reference time of the exports' "expired" flags (2025-01-01T00:00:00Z).
inline constexpr std::int64_t kDumpNow = 1735689600;
// Prefix that marks a number kept as its text.
inline constexpr std::string_view kNumberText = "\x01num:";

// Parses JSON keeping every non-integer number (and every integer too large
// for 64 bits) as its exact text.
class ExactJsonSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit ExactJsonSax(Json& root) : json_sax_dom_parser(root, false) {}
  bool number_float(Json::number_float_t, const Json::string_t& text) {
    Json::string_t marked = std::string(kNumberText) + text;
    return string(marked);
  }
};

inline Json parse_exact(std::string_view text) {
  Json out;
  ExactJsonSax sax(out);
  if (!Json::sax_parse(text, &sax)) throw std::runtime_error("bad JSON: " + std::string(text));
  return out;
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::string content;
  if (path.ends_with(".gz")) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    char buffer[65536];
    int n = 0;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
    gzclose(f);
  } else {
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    if (end > start) lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The export of one generation: beside the data directory for the
// generated sets, under legacy-dumps for the shared legacy tables.
inline std::optional<std::string> dump_of(const std::string& data_file) {
  const fs::path data(data_file);
  std::string stem = data.filename().string();
  stem.resize(stem.size() - std::string_view("-Data.db").size());
  const std::string text = data.string();
  const std::string generated = (test::test_data_dir() / "cassandra-generated").string() + "/";
  const std::string legacy = (test::test_data_dir() / "cassandra").string() + "/";
  fs::path dir;
  if (text.starts_with(generated)) {
    // <format>/<set>/data/<ks>/<table>/ -> <format>/<set>/dump/<ks>/<table>/
    const fs::path table_dir = data.parent_path();
    dir = table_dir.parent_path().parent_path().parent_path() / "dump" / table_dir.parent_path().filename() /
          table_dir.filename();
  } else if (text.starts_with(legacy)) {
    dir = test::test_data_dir() / "cassandra-generated" / "legacy-dumps" /
          fs::relative(data.parent_path(), test::test_data_dir() / "cassandra");
  } else {
    return std::nullopt;
  }
  for (const char* ext : {".jsonl", ".jsonl.gz"}) {
    const fs::path p = dir / (stem + ext);
    if (fs::exists(p)) return p.string();
  }
  return std::nullopt;
}

inline std::string time_text(std::int64_t v) { return std::to_string(v); }

inline Json deletion_json(const DeletionTime& d) {
  return Json{{"marked_deleted", time_text(d.marked_for_delete_at)},
              {"local_delete_time", time_text(d.local_deletion_time)}};
}

// A value as the export writes it (toJSONString), parsed like the export.
inline Json value_json(const CqlType& type, const Value& value) { return parse_exact(test::cassandra_json_text(type, value)); }

inline const CqlType& unfrozen(const CqlType& t) { return t.kind == CqlType::Kind::Frozen ? t.args.at(0) : t; }

// The components of a partition key: one component alone, or
// [u16 length][bytes][0x00] per component.
inline std::vector<std::span<const std::uint8_t>> key_components(const Bytes& key, size_t count) {
  std::vector<std::span<const std::uint8_t>> out;
  if (count == 1) {
    out.emplace_back(key);
    return out;
  }
  size_t at = 0;
  while (at + 2 <= key.size() && out.size() < count) {
    const size_t n = (size_t{key[at]} << 8) | key[at + 1];
    out.emplace_back(std::span<const std::uint8_t>(key).subspan(at + 2, n));
    at += 2 + n + 1;
  }
  return out;
}

class DumpRenderer {
 public:
  DumpRenderer(const GenerationDecoder& decoder) : layout_(decoder.layout()), context_(decoder.context()) {}

  Json partition(const Partition& p) const {
    Json key = Json::array();
    const auto parts = key_components(p.key, layout_.partition_key_types.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      const CqlType& type = layout_.partition_key_types[i];
      auto v = decode_cassandra_value(type, parts[i], context_.values, "key");
      key.push_back(v ? test::cassandra_string_text(type, *v) : "<undecodable: " + v.error().to_string() + ">");
    }
    Json part{{"key", key}};
    if (p.deletion) part["deletion_info"] = deletion_json(*p.deletion);
    Json rows = Json::array();
    if (p.static_row) rows.push_back(row(*p.static_row));
    for (const Unfiltered& u : p.unfiltereds) {
      if (const Row* r = std::get_if<Row>(&u)) {
        rows.push_back(row(*r));
      } else {
        rows.push_back(marker(std::get<RangeTombstoneMarker>(u)));
      }
    }
    return Json{{"partition", part}, {"rows", rows}};
  }

 private:
  Json clustering(const std::vector<Value>& values) const {
    Json out = Json::array();
    for (size_t i = 0; i < layout_.clustering.size(); ++i) {
      if (i >= values.size()) {
        out.push_back("*");
      } else {
        out.push_back(value_json(layout_.clustering[i].type, values[i]));
      }
    }
    return out;
  }

  Json row(const Row& r) const {
    Json out{{"type", r.is_static ? "static_block" : "row"}};
    if (!r.is_static && !r.clustering.empty()) out["clustering"] = clustering(r.clustering);
    if (!r.liveness.empty()) {
      Json l{{"tstamp", time_text(r.liveness.timestamp)}};
      if (r.liveness.expiring()) {
        l["ttl"] = r.liveness.ttl;
        l["expires_at"] = time_text(r.liveness.local_expiration_time);
        l["expired"] = r.liveness.local_expiration_time < kDumpNow;
      }
      out["liveness_info"] = l;
    }
    if (r.deletion) out["deletion_info"] = deletion_json(*r.deletion);
    Json cells = Json::array();
    const auto& columns = r.is_static ? layout_.statics : layout_.regular;
    for (const ColumnCells& cc : r.columns) {
      const ColumnInfo& column = columns.at(cc.column);
      if (cc.complex_deletion) {
        cells.push_back(Json{{"name", column.name}, {"deletion_info", deletion_json(*cc.complex_deletion)}});
      }
      for (std::uint32_t i = 0; i < cc.count; ++i) cells.push_back(cell(column, r.cells.at(cc.first + i), r.liveness));
    }
    out["cells"] = cells;
    return out;
  }

  Json cell(const ColumnInfo& column, const Cell& c, const LivenessInfo& liveness) const {
    Json out{{"name", column.name}};
    const CqlType* value_type = &column.type;
    auto path_text = [&] { return test::cassandra_string_text(column.path_type, c.path); };
    switch (column.complex) {
      case ComplexKind::List:
      case ComplexKind::Map:
        out["path"] = Json::array({path_text()});
        value_type = &column.value_type;
        break;
      case ComplexKind::Set:
        out["path"] = Json::array({path_text()});
        value_type = nullptr;
        break;
      case ComplexKind::Udt: {
        const auto* index = c.path.get_if<Value::Kind::SmallInt>();
        const size_t field = index ? static_cast<size_t>(static_cast<std::uint16_t>(*index)) : 0;
        out["path"] = Json::array({column.field_names.at(field)});
        value_type = &column.field_types.at(field);
        break;
      }
      case ComplexKind::None:
        break;
    }
    if (c.is_tombstone()) {
      out["deletion_info"] = Json{{"local_delete_time", time_text(c.local_deletion_time)}};
    } else if (value_type == nullptr) {
      out["value"] = "";  // set cells: the empty value
    } else if (unfrozen(*value_type).kind == CqlType::Kind::Counter) {
      // The export prints a counter as the first eight bytes of its context.
      out["value"] = parse_exact(test::cassandra_counter_export_text(c.raw_value));
    } else {
      out["value"] = value_json(*value_type, c.value);
    }
    if (liveness.empty() || c.timestamp != liveness.timestamp) out["tstamp"] = time_text(c.timestamp);
    if (c.is_expiring() && (liveness.empty() || c.ttl != liveness.ttl)) {
      out["ttl"] = c.ttl;
      out["expires_at"] = time_text(c.local_deletion_time);
      out["expired"] = !(kDumpNow < c.local_deletion_time);
    }
    return out;
  }

  Json bound(bool start, bool inclusive, const std::vector<Value>& values, const DeletionTime& d) const {
    Json b{{"type", inclusive ? "inclusive" : "exclusive"}};
    if (!values.empty()) b["clustering"] = clustering(values);
    b["deletion_info"] = deletion_json(d);
    return Json{{start ? "start" : "end", b}};
  }

  Json marker(const RangeTombstoneMarker& m) const {
    using K = BoundKind;
    Json out;
    switch (m.kind) {
      case K::InclStartBound:
      case K::ExclStartBound:
        out = {{"type", "range_tombstone_bound"}};
        out.update(bound(true, m.kind == K::InclStartBound, m.clustering, m.deletion));
        return out;
      case K::InclEndBound:
      case K::ExclEndBound:
        out = {{"type", "range_tombstone_bound"}};
        out.update(bound(false, m.kind == K::InclEndBound, m.clustering, m.deletion));
        return out;
      default:
        // A boundary: the export writes the bound it opens, then the one it closes.
        out = {{"type", "range_tombstone_boundary"}};
        out.update(bound(true, m.kind == K::ExclEndInclStartBoundary, m.clustering, *m.open_deletion));
        out.update(bound(false, m.kind == K::InclEndExclStartBoundary, m.clustering, m.deletion));
        return out;
    }
  }

  const ColumnLayout& layout_;
  const RowDecodeContext& context_;
};

// Drops the export's bookkeeping fields.
inline void strip_bookkeeping(Json& j) {
  if (j.is_object()) {
    j.erase("position");
    j.erase("table kind");
    for (auto& [k, v] : j.items()) strip_bookkeeping(v);
  } else if (j.is_array()) {
    for (auto& v : j) strip_bookkeeping(v);
  }
}

// The first difference, as "path: expected X, decoded Y", or "".
inline std::string first_difference(const Json& expected, const Json& actual, const std::string& path) {
  const bool both_integers = expected.is_number_integer() && actual.is_number_integer();
  if (expected.type() != actual.type() && !both_integers) {
    return path + ": expected " + expected.dump() + ", decoded " + actual.dump();
  }
  if (expected.is_object()) {
    for (const auto& [k, v] : expected.items()) {
      if (!actual.contains(k)) return path + "." + k + ": expected " + v.dump() + ", decoded nothing";
      if (auto d = first_difference(v, actual.at(k), path + "." + k); !d.empty()) return d;
    }
    for (const auto& [k, v] : actual.items()) {
      if (!expected.contains(k)) return path + "." + k + ": expected nothing, decoded " + v.dump();
    }
    return {};
  }
  if (expected.is_array()) {
    for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
      if (auto d = first_difference(expected[i], actual[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    }
    if (expected.size() != actual.size()) {
      return path + ": expected " + std::to_string(expected.size()) + " entries, decoded " +
             std::to_string(actual.size());
    }
    return {};
  }
  if (expected != actual) return path + ": expected " + expected.dump() + ", decoded " + actual.dump();
  return {};
}

inline std::vector<std::string> all_generations() {
  std::vector<std::string> out;
  for (const char* root : {"cassandra-generated/oa", "cassandra-generated/nb", "cassandra-generated/da",
                           "cassandra/na", "cassandra/nb", "cassandra/oa", "cassandra/da",
                           "cassandra/nb-invalid-tombstones"}) {
    for (auto& f : test::data_files_under(root)) out.push_back(std::move(f));
  }
  return out;
}

// SELECT JSON * rows of one partition of a single-generation table, as the
// read shadow at the reference time leaves them.
class LiveRowRenderer {
 public:
  explicit LiveRowRenderer(const GenerationDecoder& decoder)
      : layout_(decoder.layout()), context_(decoder.context()) {}

  std::vector<Json> rows(const Partition& p) const {
    Json base = Json::object();
    const auto parts = key_components(p.key, layout_.partition_key_types.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      const CqlType& type = layout_.partition_key_types[i];
      auto v = decode_cassandra_value(type, parts[i], context_.values, "key");
      base[layout_.partition_key_names[i]] = v ? value_json(type, *v) : Json("<undecodable>");
    }
    for (const ColumnInfo& c : layout_.statics) base[c.name] = nullptr;
    if (p.static_row) add_columns(base, *p.static_row, layout_.statics);
    std::vector<Json> out;
    for (const Unfiltered& u : p.unfiltereds) {
      const Row& row = std::get<Row>(u);
      Json j = base;
      for (size_t i = 0; i < layout_.clustering.size(); ++i) {
        j[layout_.clustering[i].name] = value_json(layout_.clustering[i].type, row.clustering.at(i));
      }
      for (const ColumnInfo& c : layout_.regular) j[c.name] = nullptr;
      add_columns(j, row, layout_.regular);
      out.push_back(std::move(j));
    }
    if (out.empty() && p.static_row) {
      for (const ClusteringInfo& c : layout_.clustering) base[c.name] = nullptr;
      for (const ColumnInfo& c : layout_.regular) base[c.name] = nullptr;
      out.push_back(std::move(base));
    }
    return out;
  }

 private:
  void add_columns(Json& j, const Row& row, const std::vector<ColumnInfo>& columns) const {
    for (const ColumnCells& cc : row.columns) {
      const ColumnInfo& column = columns.at(cc.column);
      const Value v = column_value(column, std::span<const Cell>(row.cells).subspan(cc.first, cc.count));
      j[column.name] = v.is_null() ? Json(nullptr) : value_json(column.type, v);
    }
  }

  const ColumnLayout& layout_;
  const RowDecodeContext& context_;
};

}  // namespace hx::test
