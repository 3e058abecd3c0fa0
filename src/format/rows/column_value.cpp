/*
 * Turns the cells of one column into a single value. A simple column gives its first cell that is
 * no tombstone; a complex one is gathered in one pass, in cell order, into the container its kind
 * needs.
 */
#include "format/rows/column_value.h"

namespace hx {

Value column_value(const ColumnInfo& column, std::span<const Cell> cells) {
  if (column.complex == ComplexKind::None) {
    for (const Cell& c : cells) {
      if (!c.is_tombstone()) return c.value;
    }
    return Value::null();
  }
  std::vector<Value> elements;
  std::vector<MapEntry> entries;
  UdtValue udt;
  bool any = false;
  if (column.complex == ComplexKind::Udt) {
    udt.type_name = column.type.name;
    udt.keyspace = column.udt_keyspace;
    // Each field gets its slot up front, so a cell can be placed by index and a field without one
    // stays absent.
    for (const std::string& name : column.field_names) udt.fields.push_back(UdtField{name, std::nullopt});
  }
  for (const Cell& c : cells) {
    if (c.is_tombstone()) continue;
    any = true;
    switch (column.complex) {
      case ComplexKind::List:
        elements.push_back(c.value);
        break;
      case ComplexKind::Set:
        elements.push_back(c.path);
        break;
      case ComplexKind::Map:
        entries.push_back(MapEntry{c.path, c.value});
        break;
      case ComplexKind::Udt: {
        // The path is the field index (two bytes, read as a smallint).
        if (const auto* index = c.path.get_if<Value::Kind::SmallInt>()) {
          // The step through uint16_t stops sign extension: -1 becomes 65535, which the check
          // below then drops for a type of 3 fields.
          const auto field = static_cast<size_t>(static_cast<std::uint16_t>(*index));
          if (field < udt.fields.size()) udt.fields[field].value = c.value;
        }
        break;
      }
      case ComplexKind::None:
        break;
    }
  }
  // A complex column whose cells are all tombstones ends here too, as Null rather than an empty
  // container.
  if (!any) return Value::null();
  switch (column.complex) {
    case ComplexKind::List:
      return Value::list(std::move(elements));
    case ComplexKind::Set:
      return Value::set(std::move(elements));
    case ComplexKind::Map:
      return Value::map(std::move(entries));
    default:
      return Value::udt(std::move(udt));
  }
}

}  // namespace hx
