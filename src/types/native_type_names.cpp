#include "types/native_type_names.h"

#include "base/ascii_case.h"

namespace hx {

std::optional<CqlType::Kind> native_type_kind(std::string_view name) {
  for (const NativeTypeName& entry : kNativeTypeNames) {
    if (ascii_iequals(name, entry.name)) return entry.kind;
  }
  return std::nullopt;
}

}  // namespace hx
