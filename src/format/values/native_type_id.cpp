/*
 * Maps single bytes and CQL type texts to NativeTypeId. A byte is accepted only when it is one of
 * the enumerated ids. A text is looked up among the native names first, then matched against the
 * collection, tuple and frozen prefixes, and whatever is left counts as a user-defined type, so a
 * misspelt name ends up as Udt too.
 */
#include "format/values/native_type_id.h"

#include <fmt/format.h>

#include "types/native_type_names.h"

namespace hx {
namespace {

// The id of each native kind; the names themselves are read by the shared
// table, so this reader and the type-text parsers accept the same spellings.
NativeTypeId id_of_native_kind(CqlType::Kind kind) {
  using K = CqlType::Kind;
  switch (kind) {
    case K::Ascii: return NativeTypeId::Ascii;
    case K::BigInt: return NativeTypeId::BigInt;
    case K::Blob: return NativeTypeId::Blob;
    case K::Boolean: return NativeTypeId::Boolean;
    case K::Counter: return NativeTypeId::Counter;
    case K::Date: return NativeTypeId::Date;
    case K::Decimal: return NativeTypeId::Decimal;
    case K::Double: return NativeTypeId::Double;
    case K::Duration: return NativeTypeId::Duration;
    case K::Float: return NativeTypeId::Float;
    case K::Inet: return NativeTypeId::Inet;
    case K::Int: return NativeTypeId::Int;
    case K::SmallInt: return NativeTypeId::SmallInt;
    case K::Text: return NativeTypeId::Text;
    case K::Time: return NativeTypeId::Time;
    case K::Timestamp: return NativeTypeId::Timestamp;
    case K::TimeUuid: return NativeTypeId::TimeUuid;
    case K::TinyInt: return NativeTypeId::TinyInt;
    case K::Uuid: return NativeTypeId::Uuid;
    case K::Varint: return NativeTypeId::Varint;
    // Kinds without a case above get the same answer as an unknown name.
    default: return NativeTypeId::Udt;
  }
}

constexpr std::string_view kFrozenOpen = "frozen<";

}  // namespace

bool is_native_type_id(std::uint8_t byte) {
  // These ranges repeat the enumeration and have to change with it: type_id_from_byte and the
  // collection parsers cast a byte on the strength of this test.
  return byte <= 0x09 || (byte >= 0x0B && byte <= 0x15) || (byte >= 0x20 && byte <= 0x22) || byte == 0x30 ||
         byte == 0x31 || byte == 0xFF;
}

Result<NativeTypeId> type_id_from_byte(std::uint8_t byte) {
  if (!is_native_type_id(byte)) return fail(Error::corruption(fmt::format("Unknown CQL type ID: 0x{:02X}", byte)));
  return static_cast<NativeTypeId>(byte);
}

Result<NativeTypeId> cql_type_id(std::string_view type_text) {
  if (const auto kind = native_type_kind(type_text)) return id_of_native_kind(*kind);
  // The constructor prefixes are matched as written (case-sensitive, untrimmed).
  std::string_view t = type_text;
  if (t.size() > 4 && t.starts_with("list<")) return NativeTypeId::List;
  if (t.size() < 4) return NativeTypeId::Udt;
  if (t.starts_with("set<")) return NativeTypeId::Set;
  if (t.starts_with("map<")) return NativeTypeId::Map;
  if (t.size() < 6) return NativeTypeId::Udt;
  if (t.starts_with("tuple<")) return NativeTypeId::Tuple;
  // For example, frozen<list<int>> loses its prefix and both closing brackets, leaving list<int,
  // whose opening still matches. No frozen< remains in front, so the recursion goes one level
  // deep, and it gives the inner text the native lookup as well.
  if (t.size() > 6 && t.starts_with(kFrozenOpen)) {
    while (t.starts_with(kFrozenOpen)) t.remove_prefix(kFrozenOpen.size());
    while (t.ends_with('>')) t.remove_suffix(1);
    return cql_type_id(t);
  }
  return NativeTypeId::Udt;
}

}  // namespace hx
