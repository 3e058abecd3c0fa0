/*
 * Builds a column's name as text by recursion over the select tree. cassandra_column_name takes an
 * item's bare text from unparenthesised_name and puts the written parentheses around it;
 * unparenthesised_name chooses the form by node type and calls back cassandra_column_name for
 * arguments, operands and elements, so parentheses survive at every depth. The table reference is
 * handed down unchanged until column_item_name needs it to name a column. cassandra_json_key is a
 * separate step that works on a finished name.
 */
#include "query/cassandra_names.h"

#include <string>
#include <type_traits>
#include <variant>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "cql/select/select_text.h"
#include "query/projection.h"
#include "types/value_text.h"

namespace hx::query {

namespace {

using cql::SelectExpression;

// Each item goes through cassandra_column_name and so keeps its own parentheses. An empty list
// gives an empty string, which leaves a call without arguments ending in ().
std::string names_of(const std::vector<SelectExpression>& items, const cql::TableRef* from,
                     std::string_view separator = ", ") {
  std::string out;
  for (const SelectExpression& item : items) {
    if (!out.empty()) out += separator;
    out += cassandra_column_name(item, from);
  }
  return out;
}

// A literal as the statement wrote it; one built without its text (a tree
// made in code) in the form the statement would write it.
std::string literal_name(const SelectExpression& expression, const Value& value) {
  // The order matters: the written text keeps a spelling such as 1E-2, which formatting the value
  // need not give back.
  if (!expression.literal_text.empty()) return expression.literal_text;
  if (!expression.float_text.empty()) return expression.float_text;
  if (value.is_null()) return "NULL";
  if (value.kind() == Value::Kind::Text) return "'" + value.get<Value::Kind::Text>() + "'";
  return format_value(value);
}

std::string_view operator_symbol(cql::ArithmeticOperator op) {
  switch (op) {
    case cql::ArithmeticOperator::Add: return "+";
    case cql::ArithmeticOperator::Subtract:
    case cql::ArithmeticOperator::Negate: return "-";
    case cql::ArithmeticOperator::Multiply: return "*";
    case cql::ArithmeticOperator::Divide: return "/";
    case cql::ArithmeticOperator::Modulo: return "%";
  }
  // Reached only by a value outside the cases above; without it control could run off the end of a
  // function that must return.
  return "+";
}

// COUNT(*) and COUNT(1) count rows, which Cassandra names count.
bool counts_rows(const cql::AggregateFunction& aggregate) {
  if (aggregate.function != cql::AggregateKind::Count) return false;
  if (aggregate.args.empty()) return true;
  if (aggregate.args.size() != 1) return false;
  // The star may also come as a column reference named *; any other column makes this an ordinary
  // COUNT, named with its argument.
  if (const auto* column = std::get_if<cql::ColumnRef>(&aggregate.args[0].node)) return column->column == "*";
  const auto* literal = std::get_if<Value>(&aggregate.args[0].node);
  // Both the kind and the number must match: COUNT(2), or a 1 held as another kind, is named with
  // its argument.
  return literal != nullptr && literal->kind() == Value::Kind::BigInt && literal->get<Value::Kind::BigInt>() == 1;
}

// The item's own parentheses are left to the caller, while those of its children are already in
// the text. For (c + 2) * 3 the product asks its left operand, whose parentheses count is 1, for
// its name, gets (c + 2) and appends * 3.
std::string unparenthesised_name(const SelectExpression& item, const cql::TableRef* from) {
  return std::visit(
      [&](const auto& node) -> std::string {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::ColumnRef>) {
          return column_item_name(node, from);
        } else if constexpr (std::is_same_v<T, cql::AggregateFunction>) {
          if (counts_rows(node)) return "count";
          return "system." + ascii_lower(cql::aggregate_kind_name(node.function)) + "(" + names_of(node.args, from) +
                 ")";
        } else if constexpr (std::is_same_v<T, cql::FunctionCall>) {
          // Tested before the general form, because a cast writes its type after "as" and not as a
          // second argument. The check for arguments keeps front() off an empty vector.
          if (const auto target = cast_target(node); target && !node.args.empty()) {
            return "cast(" + cassandra_column_name(node.args.front(), from) + " as " + ascii_lower(*target) + ")";
          }
          const std::string name = ascii_lower(node.name);
          // MAXWRITETIME is a selector of the grammar, as WRITETIME is.
          const std::string_view keyspace = name == "maxwritetime" ? "" : "system.";
          return std::string(keyspace) + name + "(" + names_of(node.args, from) + ")";
        } else if constexpr (std::is_same_v<T, cql::WriteTimeTtlCall>) {
          // This node can carry an alias of its own, apart from AliasedExpression, and it replaces
          // the whole name.
          if (node.alias) return *node.alias;
          return (node.function == cql::WriteTimeTtlFunction::WriteTime ? "writetime(" : "ttl(") + node.column + ")";
        } else if constexpr (std::is_same_v<T, Value>) {
          return literal_name(item, node);
        } else if constexpr (std::is_same_v<T, cql::BindMarker>) {
          return "?";
        } else if constexpr (std::is_same_v<T, cql::CollectionAccess>) {
          return column_item_name(node.collection, from) + "[" + cassandra_column_name(*node.element, from) + "]";
        } else if constexpr (std::is_same_v<T, cql::CollectionSlice>) {
          std::string out = column_item_name(node.collection, from) + "[";
          // A missing bound leaves its side of the dots empty, as in m[..5] or m[1..].
          if (node.from) out += cassandra_column_name(**node.from, from);
          out += "..";
          if (node.to) out += cassandra_column_name(**node.to, from);
          return out + "]";
        } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
          // Negation has its one operand in right, so it returns before the binary form below
          // reads left.
          if (node.op == cql::ArithmeticOperator::Negate) return "-" + cassandra_column_name(*node.right, from);
          return cassandra_column_name(*node.left, from) + " " + std::string(operator_symbol(node.op)) + " " +
                 cassandra_column_name(*node.right, from);
        } else if constexpr (std::is_same_v<T, cql::AliasedExpression>) {
          return node.alias;
        } else if constexpr (std::is_same_v<T, cql::CompositeLiteral>) {
          using Kind = cql::CompositeLiteral::Kind;
          std::string out;
          for (std::size_t i = 0; i < node.items.size(); ++i) {
            if (node.kind == Kind::Map) {
              // Map items lie flat as key, value, key, value: an odd index is a value and follows
              // a colon, an even one opens the next entry. Items a, 1, b, 2 give a: 1, b: 2.
              if (i > 0) out += i % 2 == 0 ? ", " : ": ";
            } else if (i > 0) {
              out += ", ";
            }
            // The bound on fields keeps a literal with fewer names than items from reading past
            // the names; the items left over are written bare.
            if (node.kind == Kind::Udt && i < node.fields.size()) out += node.fields[i] + ": ";
            out += cassandra_column_name(node.items[i], from);
          }
          switch (node.kind) {
            case Kind::List: return "[" + out + "]";
            case Kind::Tuple: return "(" + out + ")";
            default: return "{" + out + "}";
          }
        }
      },
      item.node);
}

}  // namespace

std::string cassandra_column_name(const SelectExpression& item, const cql::TableRef* from) {
  std::string name = unparenthesised_name(item, from);
  // An alias is the whole name, so parentheses written around the aliased item are dropped.
  if (item.parentheses == 0 || std::holds_alternative<cql::AliasedExpression>(item.node)) return name;
  return std::string(item.parentheses, '(') + name + std::string(item.parentheses, ')');
}

std::string cassandra_json_key(std::string_view name) {
  // The comparison uses Unicode lower case, so a capital outside ASCII brings quotes too. The
  // quotes are part of the returned text: City comes back as six characters.
  if (unicode::to_lower(name) == name) return std::string(name);
  return "\"" + std::string(name) + "\"";
}

}  // namespace hx::query
