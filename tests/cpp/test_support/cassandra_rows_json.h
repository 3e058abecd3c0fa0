// Reading Cassandra's JSON answers (the per-generation exports and the
// SELECT JSON * rows in live-rows.jsonl) and comparing them with ours.
//
// Numbers keep their text, so a 60-digit varint or a double must match digit
// for digit.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/rows/column_value.h"
#include "format/rows/partition.h"
#include "format/values/cell_value.h"
#include "sstable/row_decoder.h"
#include "test_support/cassandra_json.h"

namespace hx::test {

using Json = nlohmann::ordered_json;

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

// The non-empty lines of a file, gzip-compressed when its name ends in ".gz".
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

// A value as Cassandra writes it (toJSONString), parsed like Cassandra's.
inline Json value_json(const CqlType& type, const Value& value) { return parse_exact(cassandra_json_text(type, value)); }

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

// The first difference, as "path: expected X, <ours> Y", or "". `ours` names
// what produced `actual` ("decoded", "merged").
inline std::string first_difference(const Json& expected, const Json& actual, const std::string& path,
                                    std::string_view ours = "decoded") {
  const std::string got = ", " + std::string(ours) + " ";
  const bool both_integers = expected.is_number_integer() && actual.is_number_integer();
  if (expected.type() != actual.type() && !both_integers) {
    return path + ": expected " + expected.dump() + got + actual.dump();
  }
  if (expected.is_object()) {
    for (const auto& [k, v] : expected.items()) {
      if (!actual.contains(k)) return path + "." + k + ": expected " + v.dump() + got + "nothing";
      if (auto d = first_difference(v, actual.at(k), path + "." + k, ours); !d.empty()) return d;
    }
    for (const auto& [k, v] : actual.items()) {
      if (!expected.contains(k)) return path + "." + k + ": expected nothing" + got + v.dump();
    }
    return {};
  }
  if (expected.is_array()) {
    for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
      if (auto d = first_difference(expected[i], actual[i], path + "[" + std::to_string(i) + "]", ours); !d.empty()) {
        return d;
      }
    }
    if (expected.size() != actual.size()) {
      return path + ": expected " + std::to_string(expected.size()) + " entries" + got +
             std::to_string(actual.size());
    }
    return {};
  }
  if (expected != actual) return path + ": expected " + expected.dump() + got + actual.dump();
  return {};
}

// The SELECT JSON * rows of one partition, in live-rows.jsonl's shape.
class LiveRowRenderer {
 public:
  LiveRowRenderer(const ColumnLayout& layout, const RowDecodeContext& context) : layout_(layout), context_(context) {}
  explicit LiveRowRenderer(const GenerationDecoder& decoder) : LiveRowRenderer(decoder.layout(), decoder.context()) {}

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

// Checks `rows` against lines[index...] of live-rows.jsonl and moves `index`
// past them; the error names the first row that differs.
inline Status expect_live_rows(const std::vector<Json>& rows, const std::vector<std::string>& lines, size_t& index,
                               std::string_view ours = "decoded") {
  for (const Json& actual : rows) {
    if (index >= lines.size()) {
      return fail(Error::internal("row " + std::to_string(index) + " is not in SELECT's answer: " + actual.dump()));
    }
    if (auto d = first_difference(parse_exact(lines[index]), actual, "row " + std::to_string(index), ours); !d.empty()) {
      return fail(Error::internal(d));
    }
    ++index;
  }
  return {};
}

}  // namespace hx::test
