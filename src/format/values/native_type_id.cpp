#include "format/values/native_type_id.h"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"

namespace hx {
namespace {

constexpr std::array<std::pair<std::string_view, NativeTypeId>, 21> kNamedIds = {{
    {"ascii", NativeTypeId::Ascii},       {"bigint", NativeTypeId::BigInt},
    {"blob", NativeTypeId::Blob},         {"boolean", NativeTypeId::Boolean},
    {"counter", NativeTypeId::Counter},   {"decimal", NativeTypeId::Decimal},
    {"double", NativeTypeId::Double},     {"float", NativeTypeId::Float},
    {"int", NativeTypeId::Int},           {"timestamp", NativeTypeId::Timestamp},
    {"uuid", NativeTypeId::Uuid},         {"text", NativeTypeId::Text},
    {"varchar", NativeTypeId::Text},      {"varint", NativeTypeId::Varint},
    {"timeuuid", NativeTypeId::TimeUuid}, {"inet", NativeTypeId::Inet},
    {"date", NativeTypeId::Date},         {"time", NativeTypeId::Time},
    {"smallint", NativeTypeId::SmallInt}, {"tinyint", NativeTypeId::TinyInt},
    {"duration", NativeTypeId::Duration},
}};

constexpr std::string_view kFrozenOpen = "frozen<";

}  // namespace

bool is_native_type_id(std::uint8_t byte) {
  return byte <= 0x09 || (byte >= 0x0B && byte <= 0x15) || (byte >= 0x20 && byte <= 0x22) || byte == 0x30 ||
         byte == 0x31 || byte == 0xFF;
}

Result<NativeTypeId> type_id_from_byte(std::uint8_t byte) {
  if (!is_native_type_id(byte)) return fail(Error::corruption(fmt::format("Unknown CQL type ID: 0x{:02X}", byte)));
  return static_cast<NativeTypeId>(byte);
}

Result<NativeTypeId> cql_type_id(std::string_view type_text) {
  const std::string lowered = unicode::to_lower(type_text);
  for (const auto& [name, id] : kNamedIds) {
    if (lowered == name) return id;
  }
  // The constructor prefixes are matched as written (case-sensitive, untrimmed).
  std::string_view t = type_text;
  if (t.size() > 4 && t.starts_with("list<")) return NativeTypeId::List;
  if (t.size() < 4) return NativeTypeId::Udt;
  if (t.starts_with("set<")) return NativeTypeId::Set;
  if (t.starts_with("map<")) return NativeTypeId::Map;
  if (t.size() < 6) return NativeTypeId::Udt;
  if (t.starts_with("tuple<")) return NativeTypeId::Tuple;
  if (t.size() > 6 && t.starts_with(kFrozenOpen)) {
    while (t.starts_with(kFrozenOpen)) t.remove_prefix(kFrozenOpen.size());
    while (t.ends_with('>')) t.remove_suffix(1);
    return cql_type_id(t);
  }
  return NativeTypeId::Udt;
}

}  // namespace hx
