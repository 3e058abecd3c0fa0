/*
 * Scans kMarshalClasses from the front, comparing exact names one way and kinds the other.
 */
#include "types/marshal_classes.h"

namespace hx {

std::optional<CqlType::Kind> marshal_class_kind(std::string_view simple_name) {
  for (const MarshalClass& entry : kMarshalClasses) {
    if (entry.name == simple_name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view marshal_class_of(CqlType::Kind kind) {
  // The table has no Varchar entry, so without this step Varchar would come out as BytesType.
  if (kind == CqlType::Kind::Varchar) kind = CqlType::Kind::Text;
  for (const MarshalClass& entry : kMarshalClasses) {
    if (entry.kind == kind) return entry.name;
  }
  return "BytesType";
}

}  // namespace hx
