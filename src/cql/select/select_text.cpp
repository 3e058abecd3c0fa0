/*
 * Renders the parsed SELECT tree as nested text, each node written as its kind name around its
 * parts. Rendering follows the tree: statements call the condition and expression renderers,
 * conditions call themselves and the expression renderer, and expressions recurse into their own
 * children. Enum names come mostly from tables indexed by the enum's value, so those tables and
 * the enums in the tree header must change together. Nothing is shared or modified between calls,
 * and recursion goes as deep as the tree it is given.
 */
#include "cql/select/select_text.h"

#include <array>

#include <fmt/format.h>

#include "cql/list_text.h"
#include "types/value_text.h"
#include "base/debug_quote.h"

namespace hx::cql {
namespace {

// Indexed by the operator's numeric code: In is 6 and the seventh entry is "In". A new operator
// needs its name at the same position here and a larger array size, or the lookup reads the wrong
// entry or beyond the end.
constexpr std::array<std::string_view, 17> kComparisonNames = {
    "Equal",   "NotEqual", "LessThan",   "LessThanOrEqual", "GreaterThan", "GreaterThanOrEqual",
    "In",      "NotIn",    "Like",       "NotLike",         "Between",     "NotBetween",
    "IsNull",  "IsNotNull", "Regex",     "Contains",        "ContainsKey",
};

// An absent text and an empty one stay distinct, since only a present one gets the Some(...)
// wrapper.
std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

std::string expressions_text(const std::vector<SelectExpression>& items) {
  return list_text(items, [](const SelectExpression& e) { return expression_text(e); });
}

std::string_view collection_access_name(CollectionAccess::Kind kind) {
  switch (kind) {
    case CollectionAccess::Kind::ListIndex: return "ListIndex";
    case CollectionAccess::Kind::MapKey: return "MapKey";
    case CollectionAccess::Kind::SetContains: return "SetContains";
  }
  // Reached only by a value outside the enum, since the switch returns for each of the three
  // kinds; it gives such a value a defined result.
  return "ListIndex";
}

// The shape of the operand is written out, so a lone value, Single(x), reads differently from a
// one-item list. The visitor needs one overload per alternative: a new operand shape does not
// compile until it is given one.
std::string operand_text(const ComparisonOperand& operand) {
  struct Visitor {
    std::string operator()(const ComparisonOperand::Single& s) const {
      return "Single(" + expression_text(s.value) + ")";
    }
    std::string operator()(const ComparisonOperand::List& l) const { return "List(" + expressions_text(l.items) + ")"; }
    std::string operator()(const ComparisonOperand::Range& r) const {
      return "Range(" + expression_text(r.low) + ", " + expression_text(r.high) + ")";
    }
  };
  return std::visit(Visitor{}, operand.operand);
}

std::string conditions_text(const std::vector<WhereCondition>& items) {
  return list_text(items, [](const WhereCondition& c) { return condition_text(c); });
}

// `render` is called only when a value is present and must return a string. With a limit of 10 the
// result is Some(10); without one it is None.
template <typename T, typename F>
std::string optional_value_text(const std::optional<T>& value, F&& render) {
  return value ? "Some(" + render(*value) + ")" : "None";
}

}  // namespace

// The cast is unchecked: `kind` must be one of the five enumerators, in the order of the table.
std::string_view aggregate_kind_name(AggregateKind kind) {
  static constexpr std::array<std::string_view, 5> kNames = {"Count", "Sum", "Avg", "Min", "Max"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view comparison_operator_name(ComparisonOperator op) {
  return kComparisonNames[static_cast<std::size_t>(op)];
}

// Negate comes last, at index 5, as in the enum; it is the sign before an operand, yet is printed
// like a binary operator.
std::string_view arithmetic_operator_name(ArithmeticOperator op) {
  static constexpr std::array<std::string_view, 6> kNames = {"Add",    "Subtract", "Multiply",
                                                             "Divide", "Modulo",   "Negate"};
  return kNames[static_cast<std::size_t>(op)];
}

std::string_view write_time_ttl_function_name(WriteTimeTtlFunction function) {
  return function == WriteTimeTtlFunction::WriteTime ? "WriteTime" : "Ttl";
}

// Doubled braces are fmt's escape for a literal brace. The reference t.c gives ColumnRef { table:
// Some("t"), column: "c" }.
std::string column_ref_text(const ColumnRef& column) {
  return fmt::format("ColumnRef {{ table: {}, column: {} }}", optional_text(column.table), debug_quote(column.column));
}

// Reads only the node, not the height, the parentheses or the text kept as written, so (a) and a
// render alike. For a + ? the result is Arithmetic(ArithmeticExpression { left: Column(ColumnRef {
// table: None, column: "a" }), operator: Add, right: BindMarker(0) }).
std::string expression_text(const SelectExpression& expression) {
  struct Visitor {
    std::string operator()(const ColumnRef& c) const { return "Column(" + column_ref_text(c) + ")"; }
    std::string operator()(const AggregateFunction& a) const {
      return fmt::format("Aggregate(AggregateFunction {{ function: {}, args: {}, distinct: {} }})",
                         aggregate_kind_name(a.function), expressions_text(a.args), a.distinct);
    }
    // The argument readings that binding adds are not printed, so they leave the call's text
    // unchanged.
    std::string operator()(const FunctionCall& f) const {
      return fmt::format("Function(FunctionCall {{ name: {}, args: {} }})", debug_quote(f.name),
                         expressions_text(f.args));
    }
    std::string operator()(const WriteTimeTtlCall& w) const {
      return fmt::format("WriteTimeTtl(WriteTimeTtlCall {{ function: {}, column: {}, alias: {} }})",
                         write_time_ttl_function_name(w.function), debug_quote(w.column), optional_text(w.alias));
    }
    std::string operator()(const hx::Value& v) const { return "Literal(" + debug_value(v) + ")"; }
    std::string operator()(const BindMarker& b) const { return fmt::format("BindMarker({})", b.index); }
    std::string operator()(const CollectionAccess& c) const {
      return fmt::format("CollectionAccess({}({}, {}))", collection_access_name(c.kind), column_ref_text(c.collection),
                         expression_text(*c.element));
    }
    // Both sides are printed for every operator, so a Negate shows the literal 0 held in `left` as
    // well.
    std::string operator()(const ArithmeticExpression& a) const {
      return fmt::format("Arithmetic(ArithmeticExpression {{ left: {}, operator: {}, right: {} }})",
                         expression_text(*a.left), arithmetic_operator_name(a.op), expression_text(*a.right));
    }
    std::string operator()(const AliasedExpression& a) const {
      return fmt::format("Aliased({}, {})", expression_text(*a.expression), debug_quote(a.alias));
    }
    std::string operator()(const CompositeLiteral& c) const {
      static constexpr std::array<std::string_view, 5> kNames = {"List", "Set", "Map", "Tuple", "Udt"};
      // The closing parenthesis is left off here and added on return, because the field names may
      // still follow. Map items stay flat: {'a': 1} is written as Map with a list of two items,
      // the key and then the value.
      std::string out = fmt::format("CompositeLiteral({}, {}", kNames[static_cast<std::size_t>(c.kind)],
                                    expressions_text(c.items));
      // Literals without field names get no third part at all rather than an empty list.
      if (!c.fields.empty()) out += ", " + list_text(c.fields, [](const std::string& f) { return debug_quote(f); });
      return out + ")";
    }
    std::string operator()(const CollectionSlice& c) const {
      // The first dereference opens the optional, the second the Box. An open side prints as None,
      // so m['a'..] ends in None.
      auto bound = [](const std::optional<Box<SelectExpression>>& b) {
        return b ? "Some(" + expression_text(**b) + ")" : std::string("None");
      };
      return fmt::format("CollectionSlice({}, {}, {})", column_ref_text(c.collection), bound(c.from), bound(c.to));
    }
  };
  return std::visit(Visitor{}, expression.node);
}

// Parentheses around a condition are a node of their own and do show here, unlike those around an
// expression. The multi_column and names_partitions flags of a comparison are not part of the
// text.
std::string condition_text(const WhereCondition& condition) {
  struct Visitor {
    std::string operator()(const Comparison& c) const {
      return fmt::format("Comparison {{ left: {}, operator: {}, right: {} }}", expression_text(c.left),
                         comparison_operator_name(c.op), operand_text(c.right));
    }
    std::string operator()(const AndCondition& a) const { return "And(" + conditions_text(a.terms) + ")"; }
    std::string operator()(const OrCondition& o) const { return "Or(" + conditions_text(o.terms) + ")"; }
    std::string operator()(const NotCondition& n) const { return "Not(" + condition_text(*n.inner) + ")"; }
    std::string operator()(const ParenthesizedCondition& p) const {
      return "Parenthesized(" + condition_text(*p.inner) + ")";
    }
  };
  return std::visit(Visitor{}, condition.node);
}

std::string statement_text(const SelectStatement& s) {
  struct ListVisitor {
    // DISTINCT with * is a flag on All, while DISTINCT with columns is a separate alternative, so
    // the two are told apart in different ways.
    std::string operator()(const SelectList::All& a) const { return a.distinct ? "DistinctAll" : "All"; }
    std::string operator()(const SelectList::Columns& c) const { return "Columns(" + expressions_text(c.items) + ")"; }
    std::string operator()(const SelectList::DistinctColumns& c) const {
      return "DistinctColumns(" + expressions_text(c.items) + ")";
    }
  };
  // Wrapped in a lambda because std::to_string is overloaded and cannot be passed by name to a
  // template that deduces its type.
  auto int_text = [](std::int64_t v) { return std::to_string(v); };
  auto cond_text = [](const WhereCondition& c) { return condition_text(c); };
  // The arguments must stay in the order of the placeholders. Nearly all of them are text, so two
  // swapped ones would still compile and would print under each other's label.
  return fmt::format(
      "SelectStatement {{ columns: {}, from: TableRef {{ name: {}, alias: {} }}, where_clause: {}, group_by: {}, "
      "having: {}, order_by: {}, per_partition_limit: {}, limit: {}, offset: {}, allow_filtering: {} }}",
      std::visit(ListVisitor{}, s.columns.list), debug_quote(s.from.name), optional_text(s.from.alias),
      optional_value_text(s.where_clause, cond_text),
      optional_value_text(s.group_by,
                          [](const std::vector<ColumnRef>& g) { return list_text(g, column_ref_text); }),
      optional_value_text(s.having, cond_text),
      optional_value_text(s.order_by,
                          [](const std::vector<OrderByItem>& o) {
                            // Items keep the order of the vector, which is the sort priority, and
                            // each carries its own direction.
                            return list_text(o, [](const OrderByItem& i) {
                              return fmt::format("OrderByItem {{ expression: {}, descending: {} }}",
                                                 expression_text(i.expression), i.descending);
                            });
                          }),
      optional_value_text(s.per_partition_limit, int_text), optional_value_text(s.limit, int_text),
      optional_value_text(s.offset, int_text), s.allow_filtering);
}

}  // namespace hx::cql
