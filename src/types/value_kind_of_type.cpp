/*
 * Finds the value kind that a column's type tree reports by peeling off frozen wrappers and then
 * switching on the kind left on the outside.
 */
#include "types/value_kind_of_type.h"

namespace hx {

ValueKind value_kind_of_type(const CqlType& tree) {
  // A pointer walks down the tree, so any depth of wrapping is peeled without a copy:
  // frozen<frozen<list<int>>> stops at the list and reports List. Element types play no part.
  const CqlType* type = &tree;
  while (type->kind == CqlType::Kind::Frozen && !type->args.empty()) type = &type->args[0];
  using K = CqlType::Kind;
  switch (type->kind) {
    case K::Boolean: return ValueKind::Boolean;
    case K::TinyInt: return ValueKind::TinyInt;
    case K::SmallInt: return ValueKind::SmallInt;
    case K::Int: return ValueKind::Integer;
    case K::BigInt:
    case K::Counter: return ValueKind::BigInt;
    case K::Float: return ValueKind::Float32;
    case K::Double:
    case K::Decimal: return ValueKind::Float;
    case K::Text:
    case K::Ascii:
    case K::Varchar: return ValueKind::Text;
    case K::Blob:
    case K::Custom:
    case K::UdtName: return ValueKind::Blob;
    case K::Timestamp: return ValueKind::Timestamp;
    case K::Date:
    case K::Time:
    case K::Inet:
    case K::Duration:
    case K::Varint: return ValueKind::BigInt;
    case K::Uuid:
    case K::TimeUuid: return ValueKind::Uuid;
    case K::List: return ValueKind::List;
    case K::Set: return ValueKind::Set;
    case K::Map: return ValueKind::Map;
    case K::Tuple: return ValueKind::Tuple;
    case K::Udt: return ValueKind::Udt;
    case K::Frozen: break;  // only one without an inner type is left
  }
  // Also covers an enum value outside the listed cases, so every path returns a kind.
  return ValueKind::Blob;
}

}  // namespace hx
