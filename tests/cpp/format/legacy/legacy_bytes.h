// A little builder of hand-made bytes for the legacy decoders' tests, and
// the small table those bytes are read by.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/vint.h"
#include "schema/table_schema.h"

namespace hx::legacy::testing {

struct ByteBuilder {
  std::vector<std::uint8_t> out;

  ByteBuilder& raw(std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
    return *this;
  }
  ByteBuilder& raw(const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteBuilder& vint(std::uint64_t v) {
    write_unsigned_vint(v, out);
    return *this;
  }
  ByteBuilder& be(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // A vint length and the bytes.
  ByteBuilder& sized(std::string_view text) {
    vint(text.size());
    out.insert(out.end(), text.begin(), text.end());
    return *this;
  }
  ByteBuilder& sized(const std::vector<std::uint8_t>& bytes) {
    vint(bytes.size());
    return raw(bytes);
  }
};

// Table ks.t: partition key `id` and one regular column `v`.
inline TableSchema id_and_value_table(const std::string& id_type, const std::string& value_type) {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys.push_back(KeyColumn{"id", id_type, 0});
  s.columns.push_back(ColumnSchema{"id", id_type});
  s.columns.push_back(ColumnSchema{"v", value_type});
  return s;
}

}  // namespace hx::legacy::testing
