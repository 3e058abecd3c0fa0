/*
 * Scans kNativeTypeNames from the front, by name without regard to case or by kind.
 */
#include "types/native_type_names.h"

#include "base/ascii_case.h"

namespace hx {

std::optional<CqlType::Kind> native_type_kind(std::string_view name) {
  for (const NativeTypeName& entry : kNativeTypeNames) {
    if (ascii_iequals(name, entry.name)) return entry.kind;
  }
  return std::nullopt;
}

std::optional<std::string_view> native_type_name(CqlType::Kind kind) {
  // "varchar" is listed under Text, so no entry matches Varchar and it would otherwise give
  // nothing.
  if (kind == CqlType::Kind::Varchar) kind = CqlType::Kind::Text;
  for (const NativeTypeName& entry : kNativeTypeNames) {
    if (entry.kind == kind) return entry.name;
  }
  return std::nullopt;
}

}  // namespace hx
