/*
 * Turns a parsed SELECT into a plan, an ordered list of steps that scan, filter, sort, group,
 * limit and project rows. SelectOptimizer::optimize works from the statement alone: it splits
 * WHERE into restrictions handed to the scan and a residual filter, derives the columns to read,
 * builds the aggregation and rewrites HAVING to the names of the aggregated rows.
 * restriction_from_comparison decides for both halves of the split, so a relation ends up in
 * exactly one of them. The functions that take a schema run on a finished plan and adjust its
 * restrictions and filters in place. Step order carries meaning: a filter after the aggregate step
 * is HAVING's.
 */
#include "query/select_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii_case.h"
#include "cql/select/select_text.h"
#include "query/constant_terms.h"
#include "query/projection.h"
#include "query/value_ops.h"
#include "schema/table_schema.h"

namespace hx::query {

namespace {

// null written as a bound (an empty value is a value).
bool is_null_bound(const Value& value) { return value.is_null() && value.kind() != Value::Kind::Empty; }

using cql::ComparisonOperator;
using cql::SelectExpression;
using cql::WhereCondition;

// Follows aliases, nested ones too, down to the first node that is not an alias. The result refers
// into the argument, so it must not outlive it.
const SelectExpression& innermost_expression(const SelectExpression& expression) {
  const SelectExpression* e = &expression;
  while (const auto* aliased = std::get_if<cql::AliasedExpression>(&e->node)) e = &*aliased->expression;
  return *e;
}

// Looks at the top node only: token(a) is found, while an alias or an operation around it gives
// null. The pointer refers into the expression.
const cql::FunctionCall* token_call(const SelectExpression& expression) {
  const auto* call = std::get_if<cql::FunctionCall>(&expression.node);
  return call != nullptr && is_token_function(call->name) ? call : nullptr;
}

// The value a relation compares with: a literal, or null standing in for a
// bind marker, whose value only a run is given, or for a call of constants
// the run refuses. A restriction on a marker
// restricts what the same relation on a value restricts, so a statement
// with markers is planned, and checked against its table, as it is with
// values in their places (a run refuses markers without values before it
// reads a row).
// A conversion of constants whose result is no value of its type restricts
// as a marker does: the run refuses it by the function's name before it
// reads a row, as Cassandra refuses it when it binds the restriction.
const Value* compared_value(const SelectExpression& expression) {
  // Static because its address is returned: the caller's pointer stays valid after the call, and
  // relations on markers share this one null.
  static const Value kBoundLater = Value::null();
  // A term holding a marker (blobAsInt(?), ? + 1) restricts as the marker
  // does: its value too comes with a run.
  if (cql::any_expression(expression, [](const SelectExpression& e) {
        return std::holds_alternative<cql::BindMarker>(e.node);
      })) {
    return &kBoundLater;
  }
  if (is_refused_constant_call(expression)) return &kBoundLater;
  // Anything else that is not a literal, a column for example, gives null.
  // restriction_from_comparison then leaves the relation to the row filter, while
  // token_restriction refuses it.
  return std::get_if<Value>(&expression.node);
}

// Cassandra keys an ORDER BY by its columns: a column ordered again keeps
// its first place and takes the later direction.
void merge_repeated_orderings(std::vector<cql::OrderByItem>& items, const cql::TableRef& from) {
  // ORDER BY a ASC, b ASC, a DESC becomes a DESC, b ASC: the second a finds place 0 already taken,
  // changes that entry's direction and is not added again.
  std::vector<cql::OrderByItem> merged;
  // The place in `merged` of each column of the table ordered so far.
  std::unordered_map<std::string, std::size_t> ordered;
  for (cql::OrderByItem& item : items) {
    const auto* column = std::get_if<cql::ColumnRef>(&item.expression.node);
    // Only a column of the table has a name to merge by. A computed item or a field such as u.f is
    // kept where it stands, even when it is repeated.
    if (column == nullptr || (column->table && !names_table(*column, from))) {
      merged.push_back(std::move(item));
      continue;
    }
    // merged.size() is read before the push, so it is the index this item is about to take. When
    // the name is already present, try_emplace changes nothing and `at` gives the earlier place.
    const auto [at, added] = ordered.try_emplace(column->column, merged.size());
    if (added) {
      merged.push_back(std::move(item));
    } else {
      merged[at->second].descending = item.descending;
    }
  }
  items = std::move(merged);
}

// Null stands for a list without items, as SELECT * has, and callers must check for it. The
// pointer refers into the statement, so replacing columns.list ends its validity.
const std::vector<SelectExpression>* selected_items(const cql::SelectStatement& statement) {
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) return &list->items;
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) return &list->items;
  return nullptr;
}

// Column names in the order first added, each once.
class NameList {
 public:
  // Writes into the caller's vector, which must outlive this object. Names already in the vector
  // count as added; names pushed past add() would not be known here and could appear twice.
  explicit NameList(std::vector<std::string>& names) : names_(names) { added_.insert(names.begin(), names.end()); }
  void add(const std::string& name) {
    if (added_.insert(name).second) names_.push_back(name);
  }

 private:
  std::vector<std::string>& names_;
  std::unordered_set<std::string> added_;
};

// The operators that take exactly one bound. None for the others: token_restriction turns that
// into a refusal, and restriction_from_comparison goes on to try IN and BETWEEN.
std::optional<RestrictionOp> single_op(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Equal: return RestrictionOp::Equal;
    case ComparisonOperator::LessThan: return RestrictionOp::LessThan;
    case ComparisonOperator::LessThanOrEqual: return RestrictionOp::LessThanOrEqual;
    case ComparisonOperator::GreaterThan: return RestrictionOp::GreaterThan;
    case ComparisonOperator::GreaterThanOrEqual: return RestrictionOp::GreaterThanOrEqual;
    default: return std::nullopt;
  }
}

// Gives a restriction or an error, never an empty result. A token() relation therefore never
// reaches the residual filter, which evaluates rows and has no way to compute a token.
Result<std::optional<PushedRestriction>> token_restriction(const cql::FunctionCall& call,
                                                           const cql::Comparison& comparison) {
  if (call.args.empty()) {
    return fail(Error::query_execution("token() restriction requires at least one partition-key column argument"));
  }
  std::vector<std::string> columns;
  // Each argument must be a bare column, since its name goes into token_columns. No schema is at
  // hand, so whether the names are those of the partition key is not decided here.
  for (const SelectExpression& arg : call.args) {
    const auto* column = std::get_if<cql::ColumnRef>(&arg.node);
    if (column == nullptr) {
      return fail(Error::query_execution("token() argument must be a partition-key column; got " +
                                         cql::expression_text(arg)));
    }
    columns.push_back(column->column);
  }
  auto op = single_op(comparison.op);
  if (!op) {
    return fail(Error::query_execution("unsupported token() restriction operator " +
                                       std::string(cql::comparison_operator_name(comparison.op)) +
                                       "; token() supports only range bounds (<, <=, >, >=) and equality (=)"));
  }
  const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand);
  if (single == nullptr) {
    return fail(
        Error::query_execution("token() restriction requires a single integer token bound on the right-hand side"));
  }
  // A marker's value comes with a run, and so does that of a term holding
  // one (-?, token(?) + 1); null is no token, which the checks of the
  // statement's values refuse once the statement itself has passed.
  const Value* bound = compared_value(single->value);
  // Tested before the kind check below, which would refuse a null for not being an integer. An
  // empty value is no null bound and does get refused there.
  if (bound != nullptr && is_null_bound(*bound)) {
    return make_token_restriction(std::move(columns), *op, {*bound});
  }
  if (bound == nullptr || (bound->kind() != Value::Kind::Integer && bound->kind() != Value::Kind::BigInt)) {
    return fail(Error::query_execution("token() restriction bound must be an integer token value"));
  }
  // Both integer kinds are widened to 64 bits, so token(a) > 5 is pushed with the bigint 5 and
  // readers of the restriction meet one kind besides null.
  std::int64_t token = bound->kind() == Value::Kind::Integer ? bound->get<Value::Kind::Integer>()
                                                             : bound->get<Value::Kind::BigInt>();
  return make_token_restriction(std::move(columns), *op, {Value::bigint(token)});
}

// Collects names from left to right and keeps repeats: m[a] + a gives m, a, a. Qualifiers are kept
// too, because only the caller can tell a field u.f from a table's column t.c. Literals and bind
// markers match no branch and add nothing.
void append_expression_columns(const SelectExpression& expression, std::vector<cql::ColumnRef>& out) {
  const SelectExpression& e = innermost_expression(expression);
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::ColumnRef>) {
          out.push_back(node);
        } else if constexpr (std::is_same_v<T, cql::AggregateFunction> || std::is_same_v<T, cql::FunctionCall>) {
          for (const SelectExpression& arg : node.args) append_expression_columns(arg, out);
        } else if constexpr (std::is_same_v<T, cql::WriteTimeTtlCall>) {
          // The call holds its column as a bare name, so a reference without a qualifier is made
          // for it.
          out.push_back(cql::ColumnRef{std::nullopt, node.column});
        } else if constexpr (std::is_same_v<T, cql::CollectionAccess>) {
          out.push_back(node.collection);
          append_expression_columns(*node.element, out);
        } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
          append_expression_columns(*node.left, out);
          append_expression_columns(*node.right, out);
        } else if constexpr (std::is_same_v<T, cql::CompositeLiteral>) {
          for (const SelectExpression& item : node.items) append_expression_columns(item, out);
        } else if constexpr (std::is_same_v<T, cql::CollectionSlice>) {
          out.push_back(node.collection);
          // An open end of a slice has no expression: m[1..] gives m and whatever the lower bound
          // names.
          if (node.from) append_expression_columns(**node.from, out);
          if (node.to) append_expression_columns(**node.to, out);
        }
      },
      e.node);
}

// Takes both sides of each comparison, since the row filter evaluates the right side as well: a =
// b needs a and b read.
void append_condition_columns(const WhereCondition& condition, std::vector<cql::ColumnRef>& out) {
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          append_expression_columns(node.left, out);
          std::visit(
              [&](const auto& operand) {
                using O = std::decay_t<decltype(operand)>;
                if constexpr (std::is_same_v<O, cql::ComparisonOperand::Single>) {
                  append_expression_columns(operand.value, out);
                } else if constexpr (std::is_same_v<O, cql::ComparisonOperand::List>) {
                  for (const SelectExpression& item : operand.items) append_expression_columns(item, out);
                } else {
                  append_expression_columns(operand.low, out);
                  append_expression_columns(operand.high, out);
                }
              },
              node.right.operand);
        } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
          for (const WhereCondition& term : node.terms) append_condition_columns(term, out);
        } else {
          // What remains, NOT and parentheses, wraps a single condition.
          append_condition_columns(*node.inner, out);
        }
      },
      condition.node);
}

// HAVING speaks of the select list's aggregates and the GROUP BY columns;
// it runs on the aggregated rows, which hold them under their output names.
class HavingRewriter {
 public:
  // The items are read only in the constructor and may be a temporary; the spec is kept by
  // reference and must outlive the rewriter. For SELECT MAX(v) AS m, the text of MAX(v) maps to m
  // and m is also an output, so HAVING MAX(v) > 3 and HAVING m > 3 both end up reading m. Of two
  // items with the same text, the first gives the name.
  HavingRewriter(const std::vector<SelectExpression>& items, const cql::TableRef& from, const AggregationSpec& spec)
      : spec_(spec) {
    const std::vector<std::string> names = output_names(items, &from);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const SelectExpression& inner = innermost_expression(items[i]);
      if (!std::holds_alternative<cql::AggregateFunction>(inner.node)) continue;
      aggregates_.try_emplace(cql::expression_text(inner), names[i]);
      outputs_.insert(names[i]);
    }
    for (std::size_t i = 0; i < spec_.group_by_columns.size(); ++i) grouped_.try_emplace(spec_.group_by_columns[i], i);
  }

  // Rewrites in place and stops at the first refusal, which can leave the condition half
  // rewritten. The caller therefore passes a copy and drops it on failure.
  Status rewrite(WhereCondition& condition) const {
    return std::visit(
        [&](auto& node) -> Status {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::Comparison>) {
            HX_TRY(rewrite(node.left));
            return std::visit(
                [&](auto& operand) -> Status {
                  using O = std::decay_t<decltype(operand)>;
                  if constexpr (std::is_same_v<O, cql::ComparisonOperand::Single>) {
                    return rewrite(operand.value);
                  } else if constexpr (std::is_same_v<O, cql::ComparisonOperand::List>) {
                    for (SelectExpression& item : operand.items) HX_TRY(rewrite(item));
                    return {};
                  } else {
                    HX_TRY(rewrite(operand.low));
                    return rewrite(operand.high);
                  }
                },
                node.right.operand);
          } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
            for (WhereCondition& term : node.terms) HX_TRY(rewrite(term));
            return {};
          } else {
            return rewrite(*node.inner);
          }
        },
        condition.node);
  }

 private:
  Status rewrite(SelectExpression& expression) const {
    if (auto* aliased = std::get_if<cql::AliasedExpression>(&expression.node)) {
      // The inner expression is moved to a local first: assigning it straight from the alias would
      // destroy the alias, and the inner expression with it, during the assignment.
      SelectExpression inner = std::move(*aliased->expression);
      expression = std::move(inner);
    }
    if (std::holds_alternative<cql::AggregateFunction>(expression.node)) {
      std::string text = cql::expression_text(expression);
      // Aggregates are matched by their text, so one in HAVING has to be written as in the select
      // list, apart from the alias there.
      if (const auto found = aggregates_.find(text); found != aggregates_.end()) {
        expression.node = cql::ColumnRef{std::nullopt, found->second};
        return {};
      }
      return fail(Error::query_execution("HAVING uses an aggregate that the select list does not compute: " +
                                         text + "; select it as well"));
    }
    if (auto* column = std::get_if<cql::ColumnRef>(&expression.node)) {
      // GROUP BY columns are tried before output names, so a name that is both a grouped column
      // and an aggregate's alias reads the grouped column. It is replaced by its key name: with
      // SELECT a AS x ... GROUP BY a, HAVING a = 1 reads x.
      if (const auto found = grouped_.find(column->column); found != grouped_.end()) {
        expression.node = cql::ColumnRef{std::nullopt, spec_.group_by_keys[found->second]};
        return {};
      }
      // The name of an aggregate's output is already what the aggregated row holds, so it stays as
      // written.
      if (outputs_.contains(column->column)) return {};
      return fail(Error::query_execution("HAVING may only use GROUP BY columns and aggregates; " + column->column +
                                         " is neither"));
    }
    if (auto* arithmetic = std::get_if<cql::ArithmeticExpression>(&expression.node)) {
      HX_TRY(rewrite(*arithmetic->left));
      return rewrite(*arithmetic->right);
    }
    if (std::holds_alternative<Value>(expression.node)) return {};
    return fail(Error::query_execution("HAVING supports only GROUP BY columns, aggregates, literals and arithmetic; got " +
                                       cql::expression_text(expression)));
  }

  const AggregationSpec& spec_;
  // The first aggregate item written so, by its text: its output name.
  std::unordered_map<std::string, std::string> aggregates_;
  std::unordered_set<std::string> outputs_;
  // The first place of each column in the GROUP BY.
  std::unordered_map<std::string, std::size_t> grouped_;
};

// Whether an aggregate is called anywhere in the expression: COUNT(*),
// COUNT(*) + 1 and CAST(MAX(v) AS text) aggregate their rows.
bool contains_aggregate(const SelectExpression& expression) {
  return cql::any_expression(expression, [](const SelectExpression& e) {
    return std::holds_alternative<cql::AggregateFunction>(e.node);
  });
}

// Describes one aggregate under the given output name. `computed` stays empty when the argument is
// a plain column, as in MAX(v), and holds a copy of the argument when it has to be evaluated, as
// in MAX(u.x).
AggregateSpec aggregate_spec(const cql::AggregateFunction& aggregate, std::string output) {
  AggregateName name = aggregate_output_name(aggregate);
  AggregateSpec added{name.argument, std::move(output), aggregate.distinct, aggregate.function, std::nullopt};
  // An argument other than a column (a write time, a function, a field
  // u.x) is worked out from each row.
  if (!aggregate.args.empty()) {
    const SelectExpression& argument = aggregate.args.front();
    const auto* column = std::get_if<cql::ColumnRef>(&argument.node);
    const bool plain = column != nullptr && !column->table;
    if (!plain && !std::holds_alternative<cql::AliasedExpression>(argument.node) &&
        !std::holds_alternative<cql::AggregateFunction>(argument.node)) {
      added.computed = argument;
    }
  }
  return added;
}

// An item that computes on aggregates (COUNT(*) + 1, MAX(v) + v): each
// aggregate in it becomes an aggregate of its own and each part that reads
// the row a first-row item, both under hidden names, and the item is
// rewritten to read those names from the aggregated row.
class AggregatedItemRewriter {
 public:
  explicit AggregatedItemRewriter(AggregationSpec& spec) : spec_(spec) {}

  // Replaces parts of the item from the top down. With no aggregates or first-row items in the
  // spec yet, MAX(v) + v turns into a sum of two hidden columns, \"aggregate 0\" for MAX(v) and
  // \"first row 0\" for v, each name preceded by the hidden mark.
  void rewrite(SelectExpression& expression) {
    if (auto* aggregate = std::get_if<cql::AggregateFunction>(&expression.node)) {
      // The number is the slot the aggregate is about to take, so names do not repeat. The select
      // list's own aggregates use slots as well: in SELECT MAX(a), COUNT(*) + 1 the count becomes
      // \"aggregate 1\".
      std::string name = kHiddenOutputMark + ("aggregate " + std::to_string(spec_.aggregates.size()));
      spec_.aggregates.push_back(aggregate_spec(*aggregate, name));
      expression.node = cql::ColumnRef{std::nullopt, std::move(name)};
      return;
    }
    // A part without aggregates is moved out whole, not column by column: in MAX(v) + (a + b), a +
    // b is one first-row item. A literal reads no row and stays in place.
    if (!contains_aggregate(expression)) {
      if (std::holds_alternative<Value>(expression.node)) return;
      std::string name = kHiddenOutputMark + ("first row " + std::to_string(spec_.first_row_expressions.size()));
      // The expression has to be copied out before its node is overwritten on the next line.
      spec_.first_row_expressions.emplace_back(expression, name);
      expression.node = cql::ColumnRef{std::nullopt, std::move(name)};
      return;
    }
    // Only an expression with an aggregate somewhere below its top gets here, so the work left is
    // to descend into its operands.
    std::visit(
        [&](auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::FunctionCall>) {
            for (SelectExpression& arg : node.args) rewrite(arg);
          } else if constexpr (std::is_same_v<T, cql::CompositeLiteral>) {
            for (SelectExpression& item : node.items) rewrite(item);
          } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
            rewrite(*node.left);
            rewrite(*node.right);
          } else if constexpr (std::is_same_v<T, cql::AliasedExpression>) {
            rewrite(*node.expression);
          } else if constexpr (std::is_same_v<T, cql::CollectionAccess>) {
            rewrite(*node.element);
          } else if constexpr (std::is_same_v<T, cql::CollectionSlice>) {
            if (node.from) rewrite(**node.from);
            if (node.to) rewrite(**node.to);
          }
        },
        expression.node);
  }

 private:
  AggregationSpec& spec_;
};

// None when the statement neither groups nor aggregates; optimize uses that to choose between the
// two shapes of plan. It expects table qualifiers already taken off the items, since
// direct_column_pair does not accept a qualified name.
std::optional<AggregationSpec> build_aggregation(const cql::SelectStatement& statement) {
  const auto* items = selected_items(statement);
  bool has_aggregate = items != nullptr && std::any_of(items->begin(), items->end(), contains_aggregate);
  if (!statement.group_by && !has_aggregate) return std::nullopt;
  AggregationSpec spec;
  std::unordered_map<std::string, std::string> outputs;  // source column -> output name; first pair wins
  if (items != nullptr) {
    for (const SelectExpression& item : *items) {
      if (auto pair = direct_column_pair(item)) outputs.emplace(pair->source, pair->output);
    }
  }
  // SELECT * leaves spec.items empty, so this flag is what carries its select list.
  spec.whole_first_row = std::holds_alternative<cql::SelectList::All>(statement.columns.list);
  // The first place of each column in the GROUP BY.
  std::unordered_map<std::string, std::size_t> grouped;
  if (statement.group_by) {
    for (const cql::ColumnRef& column : *statement.group_by) {
      // The index is taken before the push, so it matches the column's place in group_by_columns.
      // GROUP BY a, a keeps index 0 for a, yet both entries are pushed, which keeps
      // group_by_columns and group_by_keys the same length and in step.
      grouped.try_emplace(column.column, spec.group_by_columns.size());
      spec.group_by_columns.push_back(column.column);
      // A key no item shows is kept for HAVING under a name no item has.
      auto it = outputs.find(column.column);
      // With SELECT a AS x ... GROUP BY a, b, the key of a is named x, and that of b gets the
      // hidden mark followed by \"key b\".
      spec.group_by_keys.push_back(it == outputs.end() ? kHiddenOutputMark + ("key " + column.column) : it->second);
    }
  }
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) {
    std::vector<std::string> names = output_names(list->items, &statement.from);
    for (std::size_t position = 0; position < list->items.size(); ++position) {
      const SelectExpression& item = list->items[position];
      const SelectExpression& inner = innermost_expression(item);
      std::string& output = names[position];
      // Copies `output`, so it must be called before the branches below move the name into the
      // spec. Each index is likewise the size of its list before the push: SELECT a, b, COUNT(*)
      // ... GROUP BY a gives group key 0, first-row column 0 and aggregate 0.
      auto add_item = [&](AggregateSource source, std::size_t index) {
        spec.items.push_back(AggregateItem{source, index, output});
      };
      if (auto pair = direct_column_pair(item)) {
        if (const auto key = grouped.find(pair->source); key != grouped.end()) {
          add_item(AggregateSource::GroupKey, key->second);
          continue;
        }
        add_item(AggregateSource::FirstRowColumn, spec.first_row_columns.size());
        spec.first_row_columns.emplace_back(pair->source, std::move(output));
        continue;
      }
      if (const auto* aggregate = std::get_if<cql::AggregateFunction>(&inner.node)) {
        add_item(AggregateSource::Aggregate, spec.aggregates.size());
        spec.aggregates.push_back(aggregate_spec(*aggregate, std::move(output)));
        continue;
      }
      // Any other item is worked out as Cassandra works it out: what reads
      // the row reads the group's first row, and aggregates their groups.
      if (!contains_aggregate(inner)) {
        add_item(AggregateSource::FirstRowExpression, spec.first_row_expressions.size());
        spec.first_row_expressions.emplace_back(inner, std::move(output));
        continue;
      }
      add_item(AggregateSource::AggregatedExpression, spec.aggregated_expressions.size());
      // A copy is rewritten because the statement is const here. The rewriting only appends to the
      // spec's lists, so indexes recorded for earlier items stay right.
      SelectExpression rewritten = inner;
      AggregatedItemRewriter(spec).rewrite(rewritten);
      spec.aggregated_expressions.emplace_back(std::move(rewritten), std::move(output));
    }
  }
  return spec;
}

// The names the scan is asked for, each once, the select list's first and in its order;
// needs_project relies on that order. SELECT a ... WHERE b = 1 ORDER BY c gives a, b, c, and
// SELECT * gives an empty list.
std::vector<std::string> build_columns(const cql::SelectStatement& statement) {
  std::vector<std::string> names;
  NameList list(names);
  const auto* items = selected_items(statement);
  if (items == nullptr) return names;
  for (const SelectExpression& item : *items) {
    if (auto pair = direct_column_pair(item)) {
      list.add(pair->source);
      continue;
    }
    // Computed items read every column they name; u.f reads the column u.
    for (const cql::ColumnRef& column : expression_columns(item)) {
      if (column.column == "*") continue;
      // Both halves of a qualified name are listed because either may be the column: u in a field
      // u.f, but c in t.c, which keeps its qualifier when it stands inside a call.
      if (column.table) list.add(*column.table);
      list.add(column.column);
    }
  }
  if (statement.group_by) {
    for (const cql::ColumnRef& column : *statement.group_by) list.add(column.column);
  }
  // An empty list reads every column; only a narrowed list needs the
  // columns that conditions and ordering read.
  if (!names.empty()) {
    if (statement.where_clause) {
      for (const cql::ColumnRef& column : condition_columns(*statement.where_clause)) list.add(column.column);
    }
    if (statement.order_by) {
      for (const cql::OrderByItem& item : *statement.order_by) {
        for (const cql::ColumnRef& column : expression_columns(item.expression)) list.add(column.column);
      }
    }
  }
  return names;
}

// The columns the statement reads, as Cassandra's column filter takes them
// (see QueriedColumns): by name, key columns among them, which the table
// tells apart at the read.
class QueriedColumnsOf {
 public:
  // whole_ is bound to out_.whole, so out_ has to be declared, and thus initialized, before it. A
  // copy of this object would still write into the first one's list, and after take() it should
  // not be used again.
  explicit QueriedColumnsOf(const cql::TableRef& from) : from_(from), whole_(out_.whole) {}

  void expression(const SelectExpression& expression) {
    const SelectExpression& e = innermost_expression(expression);
    // m['k'] with a constant key is noted as one part of m, and m is not added as a whole. When
    // the key is computed, or the collection is qualified and so may be a field, control falls
    // through to the visit below, which adds whole columns.
    if (const auto* access = std::get_if<cql::CollectionAccess>(&e.node)) {
      if (const Value* key = constant(*access->element); key != nullptr && !access->collection.table) {
        out_.parts.push_back({access->collection.column, *key, std::nullopt, std::nullopt});
        return;
      }
    }
    if (const auto* slice = std::get_if<cql::CollectionSlice>(&e.node)) {
      const Value* from = slice->from ? constant(**slice->from) : nullptr;
      const Value* to = slice->to ? constant(**slice->to) : nullptr;
      // A slice counts as a part only if each bound that is written is a constant; a missing bound
      // is fine. m['a'..] records 'a' as its start and no end, while m['a'..b] falls through and
      // reads m and b whole.
      if ((!slice->from || from != nullptr) && (!slice->to || to != nullptr) && !slice->collection.table) {
        out_.parts.push_back({slice->collection.column, std::nullopt, from ? std::optional<Value>(*from) : std::nullopt,
                              to ? std::optional<Value>(*to) : std::nullopt});
        return;
      }
    }
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, cql::AggregateFunction> || std::is_same_v<T, cql::FunctionCall>) {
            // The parameter has the method's name and hides it, hence the explicit this.
            for (const SelectExpression& arg : node.args) this->expression(arg);
          } else if constexpr (std::is_same_v<T, cql::ArithmeticExpression>) {
            this->expression(*node.left);
            this->expression(*node.right);
          } else if constexpr (std::is_same_v<T, cql::CompositeLiteral>) {
            for (const SelectExpression& item : node.items) this->expression(item);
          } else {
            // Plain columns, write times, and subscripts or slices that did not qualify above
            // arrive here. For literals and markers the list is empty.
            for (const cql::ColumnRef& column : expression_columns(e)) this->column(column);
          }
        },
        e.node);
  }

  void column(const cql::ColumnRef& column) {
    if (column.column == "*") return;  // COUNT(*) reads no column
    // u.f reads the column u; t.c, t the table, the column c.
    whole_.add(column.table && !names_table(column, from_) ? *column.table : column.column);
  }

  QueriedColumns take() { return std::move(out_); }

 private:
  // A subscript or slice bound written as a constant.
  static const Value* constant(const SelectExpression& expression) {
    return std::get_if<Value>(&innermost_expression(expression).node);
  }

  const cql::TableRef& from_;
  QueriedColumns out_;
  NameList whole_;
};

// None for SELECT *, which differs from a value that lists no columns, as SELECT COUNT(*) without
// a WHERE gives.
std::optional<QueriedColumns> queried_columns(const cql::SelectStatement& statement) {
  const auto* items = selected_items(statement);
  if (items == nullptr) return std::nullopt;
  QueriedColumnsOf of(statement.from);
  for (const SelectExpression& item : *items) of.expression(item);
  if (statement.where_clause) {
    for (const cql::ColumnRef& column : condition_columns(*statement.where_clause)) of.column(column);
  }
  return of.take();
}

// False only when the scan's columns are already exactly the select list. SELECT b, a needs no
// projection. SELECT a, a does, because the scan lists a once (2 items against 1 column), and so
// does SELECT a ... WHERE b = 1, because the scan also reads b. An alias or a computed item is not
// a bare column and needs one too.
bool needs_project(const cql::SelectStatement& statement, const std::vector<std::string>& columns) {
  if (std::holds_alternative<cql::SelectList::DistinctColumns>(statement.columns.list)) return true;
  const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list);
  if (list == nullptr) return false;
  if (list->items.size() != columns.size()) return true;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto* column = std::get_if<cql::ColumnRef>(&list->items[i].node);
    if (column == nullptr || column->table || column->column != columns[i]) return true;
  }
  return false;
}

}  // namespace

bool is_token_function(std::string_view name) { return ascii_iequals(name, "token"); }

// Builds a restriction whose target is a display text, \"token(a, b)\" for a and b. What marks it
// as a token restriction is token_columns being set, and code that looks the target up as a column
// has to test that first.
PushedRestriction make_token_restriction(std::vector<std::string> columns, RestrictionOp op,
                                         std::vector<Value> values) {
  PushedRestriction out;
  out.target = "token(";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.target += ", ";
    out.target += columns[i];
  }
  out.target += ")";
  out.values = std::move(values);
  // Moved only now, since the loop above still reads the names.
  out.token_columns = std::move(columns);
  out.op = op;
  return out;
}

// There are three outcomes: an error, which only a token() relation gives; a restriction, meaning
// the scan takes the relation over; or none, meaning the row filter keeps it. collect_restrictions
// and residual_condition each call this, so the answer must depend on nothing but the comparison.
Result<std::optional<PushedRestriction>> restriction_from_comparison(const cql::Comparison& comparison) {
  if (const cql::FunctionCall* call = token_call(comparison.left)) return token_restriction(*call, comparison);
  const auto* column = std::get_if<cql::ColumnRef>(&comparison.left.node);
  if (column == nullptr) return std::nullopt;
  PushedRestriction out;
  out.target = column->column;
  const auto& operand = comparison.right.operand;
  if (auto op = single_op(comparison.op)) {
    const auto* single = std::get_if<cql::ComparisonOperand::Single>(&operand);
    // A right side that is not known as a value, as in a = b, cannot be handed to the scan.
    if (single == nullptr || compared_value(single->value) == nullptr) return std::nullopt;
    out.op = *op;
    out.values.push_back(*compared_value(single->value));
    return out;
  }
  if (comparison.op == ComparisonOperator::In) {
    const auto* list = std::get_if<cql::ComparisonOperand::List>(&operand);
    // An empty IN list is not pushed down either; it stays in the residual filter.
    if (list == nullptr || list->items.empty()) return std::nullopt;
    // A list with a non-literal item (a IN (1, b)) is no restriction at all:
    // its literals alone would drop the rows where a equals b.
    for (const SelectExpression& item : list->items) {
      const Value* literal = compared_value(item);
      if (literal == nullptr) return std::nullopt;
      out.values.push_back(*literal);
    }
    out.op = RestrictionOp::In;
    return out;
  }
  if (comparison.op == ComparisonOperator::Between) {
    const auto* range = std::get_if<cql::ComparisonOperand::Range>(&operand);
    if (range == nullptr || compared_value(range->low) == nullptr || compared_value(range->high) == nullptr) {
      return std::nullopt;
    }
    out.op = RestrictionOp::Between;
    // The low bound comes first: column_restriction_holds reads index 0 as low and index 1 as
    // high.
    out.values = {*compared_value(range->low), *compared_value(range->high)};
    return out;
  }
  return std::nullopt;
}

// `allowed` starts true at the top, is passed on by AND and parentheses, and turns false below OR
// or NOT for everything underneath. optimize runs this before it collects restrictions, since a
// token() relation under OR would otherwise stay in the residual filter.
Status check_token_placement(const WhereCondition& condition, bool allowed) {
  return std::visit(
      [&](const auto& node) -> Status {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          if (token_call(node.left) == nullptr) return {};
          // Run for its errors alone: a malformed token() relation is refused for its own fault
          // before its place is considered.
          HX_TRY(restriction_from_comparison(node));
          if (!allowed) {
            return fail(Error::query_execution(
                "token() restriction is only supported at the top level or within an AND conjunction; token() "
                "under OR/NOT cannot be pushed down and the row-level evaluator cannot compute a token, so it is "
                "rejected rather than silently ignored"));
          }
          return {};
        } else if constexpr (std::is_same_v<T, cql::AndCondition>) {
          for (const WhereCondition& term : node.terms) HX_TRY(check_token_placement(term, allowed));
          return {};
        } else if constexpr (std::is_same_v<T, cql::OrCondition>) {
          for (const WhereCondition& term : node.terms) HX_TRY(check_token_placement(term, false));
          return {};
        } else if constexpr (std::is_same_v<T, cql::NotCondition>) {
          return check_token_placement(*node.inner, false);
        } else {
          return check_token_placement(*node.inner, allowed);
        }
      },
      condition.node);
}

namespace {

// Whether the WHERE clause fixes every column token() names by = or IN, by
// any term.
bool keys_named_by_value(const WhereCondition& condition, const std::vector<PushedRestriction>& restrictions) {
  const auto token = std::find_if(restrictions.begin(), restrictions.end(),
                                  [](const PushedRestriction& r) { return r.token_columns.has_value(); });
  // Without a token() restriction the answer is false, even if every key column is given by value.
  if (token == restrictions.end()) return false;
  // The comparisons joined by AND at the top.
  std::vector<const cql::Comparison*> comparisons;
  // The lambda takes itself as a parameter so that it can recurse. OR and NOT are not entered,
  // because a relation below them does not hold for every row and so fixes no column.
  auto collect = [&](const auto& self, const WhereCondition& c) -> void {
    if (const auto* comparison = std::get_if<cql::Comparison>(&c.node)) comparisons.push_back(comparison);
    if (const auto* conjunction = std::get_if<cql::AndCondition>(&c.node)) {
      for (const WhereCondition& term : conjunction->terms) self(self, term);
    }
    if (const auto* group = std::get_if<cql::ParenthesizedCondition>(&c.node)) self(self, *group->inner);
  };
  collect(collect, condition);
  // The views point at names inside the condition, which outlives this set.
  std::unordered_set<std::string_view> fixed;
  for (const cql::Comparison* comparison : comparisons) {
    const auto* column = std::get_if<cql::ColumnRef>(&comparison->left.node);
    if (column != nullptr && !column->table &&
        (comparison->op == cql::ComparisonOperator::Equal || comparison->op == cql::ComparisonOperator::In)) {
      fixed.insert(column->column);
    }
  }
  // For token(a, b) > 5 AND a = 1 AND b IN (2, 3) both names are fixed and the result is true;
  // without the relation on b it is false.
  return std::all_of(token->token_columns->begin(), token->token_columns->end(),
                     [&](const std::string& name) { return fixed.contains(name); });
}

}  // namespace

// Appends in the order the relations are written. Nothing is taken from below OR or NOT: in a = 1
// OR b = 2, pushing a = 1 would drop rows that match only b = 2.
Status collect_restrictions(const WhereCondition& condition, std::vector<PushedRestriction>& out) {
  if (const auto* comparison = std::get_if<cql::Comparison>(&condition.node)) {
    HX_ASSIGN_OR_RETURN(auto restriction, restriction_from_comparison(*comparison));
    if (restriction) out.push_back(std::move(*restriction));
    return {};
  }
  if (const auto* conjunction = std::get_if<cql::AndCondition>(&condition.node)) {
    for (const WhereCondition& term : conjunction->terms) HX_TRY(collect_restrictions(term, out));
    return {};
  }
  if (const auto* group = std::get_if<cql::ParenthesizedCondition>(&condition.node)) {
    return collect_restrictions(*group->inner, out);
  }
  return {};
}

// The counterpart of collect_restrictions: it keeps what that function leaves out, and none means
// nothing is left to filter. a = 1 AND (b = 2 OR c = 3) AND d = e leaves (b = 2 OR c = 3) AND d =
// e.
Result<std::optional<WhereCondition>> residual_condition(const WhereCondition& condition) {
  if (const auto* comparison = std::get_if<cql::Comparison>(&condition.node)) {
    HX_ASSIGN_OR_RETURN(auto restriction, restriction_from_comparison(*comparison));
    // Dropped because the scan has it. Were this test to differ from the one in
    // collect_restrictions, a relation could be lost from both sides and rows it excludes would
    // come back.
    if (restriction) return std::nullopt;
    return condition;
  }
  if (const auto* conjunction = std::get_if<cql::AndCondition>(&condition.node)) {
    std::vector<WhereCondition> kept;
    for (const WhereCondition& term : conjunction->terms) {
      HX_ASSIGN_OR_RETURN(auto residual, residual_condition(term));
      if (residual) kept.push_back(std::move(*residual));
    }
    if (kept.empty()) return std::nullopt;
    // A single remaining term stands without its AND.
    if (kept.size() == 1) return std::move(kept.front());
    return WhereCondition{cql::AndCondition{std::move(kept)}};
  }
  if (const auto* group = std::get_if<cql::ParenthesizedCondition>(&condition.node)) {
    HX_ASSIGN_OR_RETURN(auto residual, residual_condition(*group->inner));
    if (!residual) return std::nullopt;
    return WhereCondition{cql::ParenthesizedCondition{std::move(*residual)}};
  }
  // OR and NOT stay whole: nothing below them is pushed down.
  return condition;
}

// Source and output name of an item that just shows a column: a gives (a, a), and a AS x gives (a,
// x). None means the item has to be evaluated, or is qualified.
std::optional<ColumnPair> direct_column_pair(const SelectExpression& item) {
  // A qualified name may be a field of a user-type column: evaluated.
  if (const auto* column = std::get_if<cql::ColumnRef>(&item.node); column != nullptr && !column->table) {
    return ColumnPair{column->column, column->column};
  }
  if (const auto* aliased = std::get_if<cql::AliasedExpression>(&item.node)) {
    if (const auto* column = std::get_if<cql::ColumnRef>(&aliased->expression->node); column != nullptr && !column->table) {
      return ColumnPair{column->column, aliased->alias};
    }
  }
  return std::nullopt;
}

std::vector<cql::ColumnRef> expression_columns(const SelectExpression& expression) {
  std::vector<cql::ColumnRef> out;
  append_expression_columns(expression, out);
  return out;
}

std::vector<cql::ColumnRef> condition_columns(const WhereCondition& condition) {
  std::vector<cql::ColumnRef> out;
  append_condition_columns(condition, out);
  return out;
}

// Whether a stored value meets a pushed restriction. A missing column or a null meets none, not
// even Any, which asks only that there is a value.
bool column_restriction_holds(const Value* value, const PushedRestriction& restriction) {
  if (value == nullptr || value->is_null()) return false;
  // Has to come before the test for empty values: settle_null_slice_bounds clears the values in
  // both of its outcomes, so Any without values holds for each non-null value, while In without
  // values matches nothing.
  if (restriction.op == RestrictionOp::Any) return true;
  if (restriction.values.empty()) return false;
  auto bound = [&](std::size_t i) {
    const Value& literal = restriction.values[i];
    // The literal is brought to the kind of the stored value before comparing, so an int bound can
    // meet a bigint column. If it cannot be converted, it is compared as it is.
    auto coerced = coerce_literal(literal, value->kind());
    return coerced ? std::move(*coerced) : literal;
  };
  auto compare = [&](std::size_t i) -> Result<std::weak_ordering> {
    // restriction.type is set only where mark_restriction_types found a type that decides the
    // order; elsewhere a null pointer is passed.
    return compare_values(*value, bound(i), restriction.type.get());
  };
  switch (restriction.op) {
    case RestrictionOp::Equal: return values_match(*value, bound(0));
    case RestrictionOp::In:
      for (std::size_t i = 0; i < restriction.values.size(); ++i) {
        // Cassandra reads an IN list's values up to its first null: the
        // null and every value after it match nothing.
        if (restriction.values[i].is_null()) break;
        if (values_match(*value, bound(i))) return true;
      }
      return false;
    case RestrictionOp::Between: {
      if (restriction.values.size() < 2) return false;
      auto low = compare(0);
      auto high = compare(1);
      // Both ends are inclusive. A comparison that fails gives no ordering, and the row then does
      // not match; the test for a result must come before it is read. The one-bound cases below
      // work the same way.
      return low && high && *low >= 0 && *high <= 0;
    }
    case RestrictionOp::GreaterThan: {
      auto c = compare(0);
      return c && *c > 0;
    }
    case RestrictionOp::GreaterThanOrEqual: {
      auto c = compare(0);
      return c && *c >= 0;
    }
    case RestrictionOp::LessThan: {
      auto c = compare(0);
      return c && *c < 0;
    }
    case RestrictionOp::LessThanOrEqual: {
      auto c = compare(0);
      return c && *c <= 0;
    }
    case RestrictionOp::Any: return true;
  }
  return false;
}

// Builds the plan without a schema, so what depends on the table, such as null slice bounds and
// partition keys, is left to the functions further down. The statement is owned here, changed
// first, read while the steps are built, and moved into the plan last.
Result<SelectPlan> SelectOptimizer::optimize(cql::SelectStatement statement) {
  SelectPlan plan;
  // A SELECT without FROM reads nothing: its items are worked out once.
  if (statement.from.name.empty()) {
    plan.statement = std::move(statement);
    return plan;
  }
  // t.c where t is the table itself is the column c; only a field keeps
  // its qualifier (and its name u.city).
  auto unqualify = [&](std::vector<SelectExpression>& items) {
    for (SelectExpression& item : items) {
      SelectExpression* e = &item;
      // Only the item itself, or the column directly under its alias, loses the qualifier; names
      // deeper in an expression keep theirs, and later code tests them with names_table.
      if (auto* aliased = std::get_if<cql::AliasedExpression>(&e->node)) e = &*aliased->expression;
      if (auto* column = std::get_if<cql::ColumnRef>(&e->node); column != nullptr && names_table(*column, statement.from)) {
        column->table.reset();
      }
    }
  };
  if (auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) unqualify(list->items);
  if (auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) unqualify(list->items);
  if (statement.order_by) merge_repeated_orderings(*statement.order_by, statement.from);
  // SELECT DISTINCT reads one row a partition; with an aggregate, Cassandra
  // aggregates those rows (count(a) of DISTINCT a GROUP BY a is 1).
  bool one_row_per_partition = false;
  if (auto* distinct = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) {
    const bool aggregates = std::any_of(distinct->items.begin(), distinct->items.end(), contains_aggregate);
    if (aggregates) {
      one_row_per_partition = true;
      // The new list is complete before the assignment destroys the old one, so moving out of it
      // is fine, but `distinct` must not be used afterwards. From here on the statement counts as
      // an ordinary aggregated SELECT, and the flag alone remembers the DISTINCT.
      statement.columns.list = cql::SelectList::Columns{std::move(distinct->items)};
    }
  }
  std::optional<WhereCondition> residual;
  if (statement.where_clause) {
    // Token placement is checked first, so that the split below can assume token() relations stand
    // only where they can be pushed down.
    HX_TRY(check_token_placement(*statement.where_clause, true));
    HX_TRY(collect_restrictions(*statement.where_clause, plan.restrictions));
    HX_ASSIGN_OR_RETURN(residual, residual_condition(*statement.where_clause));
  }
  std::vector<std::string> columns = build_columns(statement);
  plan.aggregation = build_aggregation(statement);

  std::optional<WhereCondition> having;
  if (statement.having) {
    if (!plan.aggregation) {
      return fail(Error::query_execution("HAVING requires GROUP BY or an aggregate function in the select list"));
    }
    // A copy is rewritten; the statement kept in the plan still has HAVING as it was written.
    having = *statement.having;
    HavingRewriter rewriter(selected_items(statement) ? *selected_items(statement) : std::vector<SelectExpression>{},
                            statement.from, *plan.aggregation);
    HX_TRY(rewriter.rewrite(*having));
  }

  // The scan gets its own copy of the restrictions, separate from plan.restrictions. A later
  // change that should show in both has to be made to both, as mark_restriction_types does.
  ScanStep scan{statement.from.name, plan.restrictions, columns};
  if (statement.where_clause) scan.keys_named = keys_named_by_value(*statement.where_clause, plan.restrictions);
  scan.queried = queried_columns(statement);
  plan.steps.emplace_back(std::move(scan));
  // Comes before every limit, so rows that fail WHERE do not use up a count.
  if (residual) plan.steps.emplace_back(FilterStep{std::move(*residual)});
  if (one_row_per_partition) plan.steps.emplace_back(PerPartitionLimitStep{1});
  plan.distinct_aggregates = one_row_per_partition;
  // ORDER BY names clustering columns, which aggregated rows no longer hold:
  // Cassandra groups the rows in that order, so groups come out in the order
  // of their first rows.
  if (plan.aggregation && statement.order_by) plan.steps.emplace_back(SortStep{*statement.order_by});
  if (plan.aggregation) plan.steps.emplace_back(AggregateStep{*plan.aggregation});
  // This has to follow the aggregate step: the condition now reads output and key names, which
  // exist only in aggregated rows, and mark_partition_relations recognizes HAVING's filter by this
  // position.
  if (having) plan.steps.emplace_back(FilterStep{std::move(*having)});
  // Sorting precedes projection, so ORDER BY may use a column that the select list does not show.
  if (!plan.aggregation && statement.order_by) plan.steps.emplace_back(SortStep{*statement.order_by});
  // DISTINCT rows are made before the limits, which count distinct rows.
  bool distinct = std::holds_alternative<cql::SelectList::DistinctColumns>(statement.columns.list);
  if (distinct) plan.steps.emplace_back(ProjectStep{*selected_items(statement), true});
  // The limit per partition comes before the overall one. With PER PARTITION LIMIT 2 and LIMIT 3,
  // two partitions of five rows give 2 + 2 rows and then 3.
  if (statement.per_partition_limit) {
    plan.steps.emplace_back(PerPartitionLimitStep{static_cast<std::uint64_t>(*statement.per_partition_limit)});
  }
  // An offset alone also needs the step; limit.limit then keeps its default.
  if (statement.limit || statement.offset) {
    LimitStep limit;
    if (statement.offset) limit.offset = static_cast<std::uint64_t>(*statement.offset);
    if (statement.limit) limit.limit = static_cast<std::uint64_t>(*statement.limit);
    plan.steps.emplace_back(limit);
  }
  // Projection comes last, so expressions are worked out only for rows that pass the limits.
  // Aggregated rows already carry their output names, and DISTINCT was projected above.
  if (!plan.aggregation && !distinct && needs_project(statement, columns)) {
    plan.steps.emplace_back(ProjectStep{*selected_items(statement), false});
  }
  plan.statement = std::move(statement);
  return plan;
}

// Replaces a slice bound of null on a clustering column by what it amounts to in the column's
// order. Ascending, c > null becomes Any and c < null becomes an In without values, which matches
// no row. Descending, the two change places. Only the scan's copy of the restrictions is changed;
// plan.restrictions keeps the bound as written.
void settle_null_slice_bounds(SelectPlan& plan, const TableSchema& schema) {
  for (SelectPlanStep& step : plan.steps) {
    auto* scan = std::get_if<ScanStep>(&step);
    if (scan == nullptr) continue;
    for (PushedRestriction& r : scan->restrictions) {
      const bool start = r.op == RestrictionOp::GreaterThan || r.op == RestrictionOp::GreaterThanOrEqual;
      const bool end = r.op == RestrictionOp::LessThan || r.op == RestrictionOp::LessThanOrEqual;
      // Token bounds, operators other than the four slices and bounds with a value are left alone,
      // and so is an empty value, which is_null_bound does not count as null.
      if (r.token_columns || (!start && !end) || r.values.size() != 1 || !is_null_bound(r.values.front())) continue;
      const ClusteringColumn* column = clustering_column_named(schema, r.target);
      if (column == nullptr) continue;
      // A start before every stored value bounds nothing but still wants a
      // row; an end there leaves none.
      r.op = start != (column->order == ClusteringOrder::Desc) ? RestrictionOp::Any : RestrictionOp::In;
      r.values.clear();
    }
  }
}

namespace {

// The comparisons a term of an OR joins by AND (through parentheses).
void conjoined_comparisons(WhereCondition& condition, std::vector<cql::Comparison*>& out) {
  // The pointers refer into the condition so that the caller can set flags on the comparisons;
  // they hold only while the tree keeps its shape. A nested OR or NOT is not entered, since its
  // comparisons need not hold for the whole term.
  if (auto* comparison = std::get_if<cql::Comparison>(&condition.node)) out.push_back(comparison);
  if (auto* conjunction = std::get_if<cql::AndCondition>(&condition.node)) {
    for (WhereCondition& term : conjunction->terms) conjoined_comparisons(term, out);
  }
  if (auto* group = std::get_if<cql::ParenthesizedCondition>(&condition.node)) conjoined_comparisons(*group->inner, out);
}

// Whether a relation is an = or IN of constants on a partition-key column.
const KeyColumn* keyed_relation(const cql::Comparison& comparison, const TableSchema& schema) {
  // Returns the key column the relation fixes, or null. A qualified name, a multi-column relation,
  // a bind marker on the right, or an IN list with one item that is not constant rules the
  // relation out.
  const auto* column = std::get_if<cql::ColumnRef>(&comparison.left.node);
  if (column == nullptr || column->table || comparison.multi_column) return nullptr;
  const auto constant = [](const SelectExpression& e) {
    return std::holds_alternative<Value>(e.node) || std::holds_alternative<cql::CompositeLiteral>(e.node);
  };
  if (comparison.op == ComparisonOperator::Equal) {
    const auto* single = std::get_if<cql::ComparisonOperand::Single>(&comparison.right.operand);
    if (single == nullptr || !constant(single->value)) return nullptr;
  } else if (comparison.op == ComparisonOperator::In) {
    const auto* list = std::get_if<cql::ComparisonOperand::List>(&comparison.right.operand);
    if (list == nullptr || !std::all_of(list->items.begin(), list->items.end(), constant)) return nullptr;
  } else {
    return nullptr;
  }
  return partition_key_named(schema, column->column);
}

// Flags, inside each OR, the relations by which one term names whole partitions. Comparisons
// outside an OR are left as they are.
void mark_partition_terms(WhereCondition& condition, const TableSchema& schema) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          return;
        } else if constexpr (std::is_same_v<T, cql::AndCondition>) {
          for (WhereCondition& term : node.terms) mark_partition_terms(term, schema);
        } else if constexpr (std::is_same_v<T, cql::OrCondition>) {
          for (WhereCondition& term : node.terms) {
            std::vector<cql::Comparison*> comparisons;
            conjoined_comparisons(term, comparisons);
            std::vector<cql::Comparison*> keyed;
            std::unordered_set<std::string_view> fixed;
            for (cql::Comparison* comparison : comparisons) {
              if (const KeyColumn* key = keyed_relation(*comparison, schema)) {
                keyed.push_back(comparison);
                fixed.insert(key->name);
              }
            }
            // `fixed` counts distinct names, so a = 1 AND a = 2 counts once. With the partition
            // key (a, b), the term a = 1 AND b IN (2, 3) AND c = 4 fixes two of two, and the
            // relations on a and b are flagged but not the one on c. a = 1 AND c = 4 fixes one of
            // two, and nothing is flagged.
            if (fixed.size() == schema.partition_keys.size()) {
              for (cql::Comparison* comparison : keyed) comparison->names_partitions = true;
            }
            // A term may hold further ORs, which are judged on their own: key columns fixed
            // outside an inner OR do not count for its terms.
            mark_partition_terms(term, schema);
          }
        } else {
          mark_partition_terms(*node.inner, schema);
        }
      },
      condition.node);
}

}  // namespace

void mark_partition_relations(SelectPlan& plan, const TableSchema& schema) {
  if (schema.partition_keys.empty()) return;
  for (SelectPlanStep& step : plan.steps) {
    // The filters after an aggregation are HAVING's.
    if (std::holds_alternative<AggregateStep>(step)) return;
    if (auto* filter = std::get_if<FilterStep>(&step)) mark_partition_terms(filter->condition, schema);
  }
}

// Gives a restriction its column's type where the type, and not the bare values, decides how
// values are ordered; column_restriction_holds passes it on to the comparison. Other restrictions
// keep the type they had.
void mark_restriction_types(SelectPlan& plan, const TableSchema& schema) {
  auto mark = [&](std::vector<PushedRestriction>& restrictions) {
    for (PushedRestriction& r : restrictions) {
      // The target of a token restriction is a text such as \"token(a)\", not a column name to
      // look up.
      if (r.token_columns) continue;
      const ColumnSchema* c = column_named(schema, r.target);
      if (c == nullptr) continue;
      CqlTypeRef type = hx::column_type(*c);
      if (type && type_decides_order(*type)) r.type = std::move(type);
    }
  };
  // The plan and its scan hold separate copies of the restrictions, so both are marked.
  mark(plan.restrictions);
  for (SelectPlanStep& step : plan.steps) {
    if (auto* scan = std::get_if<ScanStep>(&step)) mark(scan->restrictions);
  }
}

}  // namespace hx::query
