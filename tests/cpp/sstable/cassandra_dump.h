// Cassandra's own export of a generation (its JsonTransformer, as
// `sstabledump -l -t` prints it) and our decoded partitions rendered in the
// export's shape, for tests that compare the two field by field.
//
// Numbers keep their text, so a 60-digit varint or a double must match digit
// for digit. Positions and the "table kind" are the export's own bookkeeping
// and are not compared.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sstable/fixture_paths.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::test {

namespace fs = std::filesystem;

// The reference time of the exports' "expired" flags (2025-01-01T00:00:00Z).
inline constexpr std::int64_t kDumpNow = 1735689600;

// The export of one generation: beside the data directory for the
// generated sets, under legacy-dumps for the shared legacy tables.
inline std::optional<std::string> dump_of(const std::string& data_file) {
  const fs::path data(data_file);
  std::string stem = data.filename().string();
  stem.resize(stem.size() - std::string_view("-Data.db").size());
  const std::string text = data.string();
  const std::string generated = (test::test_data_dir() / "cassandra-generated").string() + "/";
  fs::path dir;
  if (text.starts_with(generated)) {
    // <format>/<set>/data/<ks>/<table>/ -> <format>/<set>/dump/<ks>/<table>/
    const fs::path table_dir = data.parent_path();
    dir = table_dir.parent_path().parent_path().parent_path() / "dump" / table_dir.parent_path().filename() /
          table_dir.filename();
  } else if (const auto legacy = test::legacy_fixture_path(data)) {
    // <set>/<ks>/<table>/<file> -> legacy-dumps/<set>/<ks>/<table>/
    dir = test::test_data_dir() / "cassandra-generated" / "legacy-dumps" / legacy->parent_path();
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

inline const CqlType& unfrozen(const CqlType& t) { return t.kind == CqlType::Kind::Frozen ? t.args.at(0) : t; }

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

// Every generation Cassandra wrote: the generated sets, and the legacy
// tables when they are there (legacy_fixtures_if_present: without them the
// test runs on the generated sets and is marked skipped).
inline std::vector<std::string> all_generations() {
  std::vector<std::string> out;
  for (const char* root : {"cassandra-generated/oa", "cassandra-generated/nb", "cassandra-generated/da"}) {
    for (auto& f : test::data_files_under(root)) out.push_back(std::move(f));
  }
  if (const auto legacy = test::legacy_fixtures_if_present()) {
    for (const char* set : {"na", "nb", "oa", "da", "nb-invalid-tombstones"}) {
      for (auto& f : legacy->data_files(set)) out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace hx::test
