// Small builders shared by the export tests: rows from name/value pairs and
// the bytes of big integers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <arrow/json/from_string.h>

#include "export/export_input.h"
#include "types/value.h"

namespace hx::exporting::test {

// An Arrow array from its JSON form, for expected values.
inline std::shared_ptr<arrow::Array> array_of(const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  return arrow::json::ArrayFromJSONString(type, json).ValueOrDie();
}

inline ExportRow row(std::initializer_list<std::pair<std::string, Value>> cells) {
  ExportRow r;
  for (const auto& [name, value] : cells) r.cells.insert_or_assign(query::ColumnName(name), value);
  return r;
}

inline ExportColumn typed(std::string name, CqlType type, ValueKind kind) {
  return ExportColumn{std::move(name), std::move(type), true, kind, std::nullopt};
}

inline ExportColumn untyped(std::string name, ValueKind kind) {
  return ExportColumn{std::move(name), std::nullopt, true, kind, std::nullopt};
}

// 10^n exactly, n <= 38.
inline __int128 pow10(int n) {
  __int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Minimal big-endian two's complement of v (at least one byte).
inline Bytes be_bytes(__int128 v) {
  Bytes out;
  auto u = static_cast<unsigned __int128>(v);
  for (int i = 0; i < 16; ++i) out.insert(out.begin(), static_cast<std::uint8_t>(u >> (8 * i)));
  const std::uint8_t sign = v < 0 ? 0xFF : 0x00;
  while (out.size() > 1 && out[0] == sign && ((out[1] & 0x80) != 0) == (v < 0)) out.erase(out.begin());
  return out;
}

inline std::string int128_text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  auto u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + s : s;
}

}  // namespace hx::exporting::test
