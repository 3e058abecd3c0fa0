// A partition written out as text, one line per row, marker and cell, with
// every time and value it holds and none of its file positions: two
// partitions hold the same data exactly when their texts are equal, and a
// failed comparison shows where they part.
#pragma once

#include <string>

#include <fmt/format.h>

#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "types/value_text.h"

namespace hx::test {

inline std::string deletion_text(const DeletionTime& d) {
  return fmt::format("del({}, {})", d.marked_for_delete_at, d.local_deletion_time);
}

inline std::string values_text(const std::vector<Value>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + debug_value(values[i]);
  return out + "]";
}

// Writes a header line and then an indented line for each complex deletion and each cell. A row at
// clustering 1, written at 10 with TTL 60 and expiry 70, starts with "row [1] live(10, ttl 60, exp
// 70)", assuming the value prints as 1.
inline std::string row_text(const Row& r, const ColumnLayout& layout) {
  std::string out = r.is_static ? "static" : "row " + values_text(r.clustering);
  if (!r.liveness.empty()) {
    out += fmt::format(" live({}", r.liveness.timestamp);
    if (r.liveness.expiring()) out += fmt::format(", ttl {}, exp {}", r.liveness.ttl, r.liveness.local_expiration_time);
    out += ")";
  }
  if (r.deletion) out += " " + deletion_text(*r.deletion);
  out += "\n";
  const auto& columns = r.is_static ? layout.statics : layout.regular;
  for (const ColumnCells& cc : r.columns) {
    // An index beyond the layout prints as "#7" and the like, so a row read with the wrong layout
    // still gives text to compare.
    const std::string name = cc.column < columns.size() ? columns[cc.column].name : fmt::format("#{}", cc.column);
    if (cc.complex_deletion) out += fmt::format("  {} {}\n", name, deletion_text(*cc.complex_deletion));
    for (std::uint32_t i = 0; i < cc.count; ++i) {
      const Cell& c = r.cells[cc.first + i];
      out += fmt::format("  {}", name);
      if (!c.path.is_null()) out += "[" + debug_value(c.path) + "]";
      out += fmt::format(" @{}", c.timestamp);
      // A tombstone ends with its deletion time; its value and TTL are left out of the text.
      if (c.is_tombstone()) {
        out += fmt::format(" tombstone {}", c.local_deletion_time);
      } else {
        // The same field that dates a tombstone is the expiry time of a cell with a TTL.
        if (c.ttl != 0) out += fmt::format(" ttl {} exp {}", c.ttl, c.local_deletion_time);
        out += " = " + debug_value(c.value);
      }
      out += "\n";
    }
  }
  return out;
}

inline std::string partition_text(const Partition& p, const ColumnLayout& layout) {
  std::string out = "partition";
  // Two digits per byte keep keys of different lengths apart: the bytes 0 and 10 print as "000a".
  for (std::uint8_t b : p.key) out += fmt::format("{:02x}", b);
  if (p.deletion) out += " " + deletion_text(*p.deletion);
  out += "\n";
  // A static row without columns is left out, so it compares equal to no static row at all.
  if (p.static_row && !p.static_row->columns.empty()) out += row_text(*p.static_row, layout);
  for (const Unfiltered& u : p.unfiltereds) {
    if (const Row* r = std::get_if<Row>(&u)) {
      out += row_text(*r, layout);
    } else {
      const auto& m = std::get<RangeTombstoneMarker>(u);
      // The kind is printed as its number, so markers that differ only in inclusiveness still give
      // different lines.
      out += fmt::format("marker {} {} {}", static_cast<int>(m.kind), values_text(m.clustering),
                         deletion_text(m.deletion));
      if (m.open_deletion) out += " " + deletion_text(*m.open_deletion);
      out += "\n";
    }
  }
  return out;
}

}  // namespace hx::test

namespace hx::test {

// Empty when equal, else the first line where the two texts part.
inline std::string text_difference(const std::string& got, const std::string& want) {
  if (got == want) return {};
  size_t line = 1;
  size_t i = 0;
  size_t start = 0;
  // Walks the common prefix, noting where the current line begins. Since `start` moves only past a
  // newline found in both texts, it is at most the length of either and the substr below cannot
  // throw.
  while (i < got.size() && i < want.size() && got[i] == want[i]) {
    if (got[i] == '\n') {
      ++line;
      start = i + 1;
    }
    ++i;
  }
  auto line_at = [&](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
  return fmt::format("line {}:\n  got:  {}\n  want: {}", line, line_at(got), line_at(want));
}

}  // namespace hx::test
