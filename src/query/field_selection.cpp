/*
 * Walks the select list's references and stops at the first whose qualifier is no column, is a
 * column of another kind than a user type, or lacks the named field.
 */
#include "query/field_selection.h"

#include <algorithm>

#include <fmt/format.h>

#include "query/projection.h"
#include "types/cql_type.h"

namespace hx::query {

Status check_field_selections(const std::vector<cql::ColumnRef>& references, const cql::TableRef& from,
                              const TableSchema& schema) {
  for (const cql::ColumnRef& field : references) {
    if (!field.table || names_table(field, from)) continue;
    const std::string& holder = *field.table;
    const ColumnSchema* column = column_named(schema, holder);
    if (column == nullptr) {
      return fail(Error::query_execution(
          fmt::format("Undefined column name {} in table {}.{}", holder, schema.keyspace, schema.table)));
    }
    const CqlTypeRef type = hx::column_type(*column);
    // A column whose type is not known cannot be judged, so its fields pass.
    if (!type) continue;
    // Frozen wrappers are walked through without a copy, so frozen<address> is checked as address.
    // The pointer stays good because type owns the tree for the whole pass; the messages still
    // print the type with its wrappers.
    const CqlType* udt = type.get();
    while (udt->kind == CqlType::Kind::Frozen && !udt->args.empty()) udt = &udt->args.front();
    // A type the schema names but does not describe may be a user type.
    if (udt->kind == CqlType::Kind::UdtName || udt->kind == CqlType::Kind::Custom) continue;
    if (udt->kind != CqlType::Kind::Udt) {
      return fail(Error::query_execution(fmt::format("Invalid field selection: {} of type {} is not a user type",
                                                     holder, cql_type_message_text(*type))));
    }
    if (std::find(udt->field_names.begin(), udt->field_names.end(), field.column) == udt->field_names.end()) {
      return fail(Error::query_execution(
          fmt::format("{} of type {} has no field {}", holder, cql_type_message_text(*type), field.column)));
    }
  }
  return {};
}

}  // namespace hx::query
